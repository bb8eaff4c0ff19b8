#pragma once
// The one way a C callback (GTK, GLib, WebKit, a thread's entry) runs C++ code: nothing unwinds
// into C frames.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace appshell {

// Runs `body`; an exception becomes `fallback`, the callback's safe answer (deny, reject, stop).
// Nothing is logged: the layer's callers decide what a failure means, and here none can be told.
template <typename R, typename F>
R guarded(R fallback, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (...) {
        return fallback;
    }
}

template <typename F>
void guarded(F&& body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (...) {
    }
}

// The same for a step whose failure is reported rather than only survived: what `body` threw, as
// text, or nothing when it returned.
template <typename F>
std::optional<std::string> guarded_failure(F&& body) noexcept {
    try {
        std::forward<F>(body)();
        return std::nullopt;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace appshell
