#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app_core.hpp"

namespace appshell {

const std::vector<std::string>& process_arguments() {
    // Read from the kernel rather than handed down from main(), so no layer global has to be set.
    static const std::vector<std::string> arguments = [] {
        std::vector<std::string> out;
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
