#pragma once
// The one way a GTK, GLib or WebKit callback runs C++ code: nothing unwinds into C frames.

#include <utility>

namespace appshell::gtk {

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

}  // namespace appshell::gtk
