#pragma once
// Errors of the layer, and the one way the program stops.

#include <string>
#include <string_view>
#include <utility>

namespace appshell {

// A failure reported by a component of the layer; `message` is that component's own text.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// Writes `message` and a line break to standard error and ends the process with exit status 101.
// Any thread. Nothing else runs afterwards: no destructors, no exit handlers of the program.
[[noreturn]] void stop(std::string_view message);

// The prefix under which the layer stops when the set-up hook fails.
inline constexpr std::string_view setup_failure_prefix = "failed to set up the application: ";

}  // namespace appshell
