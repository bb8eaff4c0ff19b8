// A launch of an application that has only the single-instance plugin and the headless backend.
// The single-instance tests start it as a real process, since a launch that hands over exits.
//
// Environment: SI_RUNTIME_DIR and SI_IDENTIFIER (required), SI_IO_TIMEOUT_MS, SI_MAX_MESSAGE_BYTES,
// SI_ESSENTIAL_PREFIX (the arguments that start with it are the essential ones), and SI_WAIT: when
// set, one byte is read from standard input before the application is built, so that several
// launches can be let go at one moment. The helper's arguments are what it hands over.
//
// Standard output: "first" once it is the first instance, then for every hand-over it receives
// one line "handover\t<cwd>\t<arg>\t<arg>...". As the first instance it runs until its standard
// input closes, then exits 0. A failed build: the error on standard error, exit status 101.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <appshell/plugins/single_instance.hpp>
#include <appshell/testing.hpp>

namespace {

void write_line(const std::string& line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    const char* runtime_dir = std::getenv("SI_RUNTIME_DIR");
    const char* identifier = std::getenv("SI_IDENTIFIER");
    if (!runtime_dir || !identifier) {
        std::fputs("SI_RUNTIME_DIR and SI_IDENTIFIER are required\n", stderr);
        return 2;
    }
    if (std::getenv("SI_WAIT")) {
        char go = 0;
        if (::read(STDIN_FILENO, &go, 1) != 1) return 3;
    }

    appshell::plugins::SingleInstanceOptions options;
    options.runtime_dir = runtime_dir;
    if (const char* timeout = std::getenv("SI_IO_TIMEOUT_MS"))
        options.io_timeout = std::chrono::milliseconds(std::atoi(timeout));
    if (const char* bytes = std::getenv("SI_MAX_MESSAGE_BYTES"))
        options.max_message_bytes = std::strtoul(bytes, nullptr, 10);
    if (const char* prefix = std::getenv("SI_ESSENTIAL_PREFIX")) {
        options.essential_arguments = [prefix = std::string(prefix)](const appshell::App&,
                                                                     const std::vector<std::string>& args) {
            std::vector<std::string> essential;
            for (const auto& arg : args)
                if (arg.starts_with(prefix)) essential.push_back(arg);
            return essential;
        };
    }

    appshell::Description description;
    description.config.identifier = identifier;
    appshell::testing::Headless headless;
    auto app = appshell::Builder()
                   .plugin(appshell::plugins::single_instance(
                       [](appshell::App, std::vector<std::string> args, std::string cwd) {
                           std::string line = "handover\t" + cwd;
                           for (const auto& arg : args) line += "\t" + arg;
                           write_line(line);
                       },
                       options))
                   .backend(headless.factory())
                   .build(std::move(description));
    if (!app) {
        std::fprintf(stderr, "error while running the helper: %s\n", app.error().message.c_str());
        std::fflush(nullptr);
        ::_exit(101);
    }
    write_line("first");
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    std::fflush(nullptr);
    // Not a return from main: the hand-over thread may be mid-way through a connection.
    ::_exit(0);
}
