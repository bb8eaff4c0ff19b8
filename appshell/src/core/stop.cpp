#include <cstdio>
#include <unistd.h>

#include "appshell/error.hpp"

namespace appshell {

void stop(std::string_view message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    // Not exit(): WebKit's threads may still run, and static destructors under them crash.
    _exit(101);
}

}  // namespace appshell
