#include <cxxabi.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app_core.hpp"
#include "support/unique_fd.hpp"

namespace appshell {

const std::vector<std::string>& process_arguments() {
    // Read from the kernel rather than handed down from main(), so no layer global has to be set.
    static const std::vector<std::string> arguments = [] {
        // Plain reads: a stream would bring the whole of the C++ locale machinery into every
        // launch, a second one included.
        std::vector<std::string> out;
        std::string all;
        UniqueFd in(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
        char buffer[4096];
        for (ssize_t got; in && (got = ::read(in.get(), buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                all.append(buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        }
        std::size_t start = 0;
        bool first = true;
        while (start < all.size()) {
            auto end = all.find('\0', start);
            if (end == std::string::npos) end = all.size();
            if (!first) out.push_back(all.substr(start, end - start));
            first = false;
            start = end + 1;
        }
        return out;
    }();
    return arguments;
}

namespace detail {

std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/") / fallback_below_home;
}

}  // namespace detail
}  // namespace appshell
