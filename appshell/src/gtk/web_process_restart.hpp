#pragma once
// Brings a web view back when its web process ends unexpectedly (the kernel's out-of-memory killer,
// a crash): the page is gone with the process, and the view's start page finds the site again by
// itself. A process that dies again and again is not restarted in a loop: within a run of crashes
// each return waits twice as long as the last, up to a minute.

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "gobject_ptr.hpp"

namespace appshell::gtk {

class WebProcessRestart {
public:
    static constexpr std::chrono::seconds longest_pause{60};
    // A crash this long after the first of a run starts a new run.
    static constexpr std::chrono::seconds run_length{60};

    // `view` outlives this object. Main thread.
    WebProcessRestart(WebKitWebView* view, std::string start_uri) : view_(view), start_uri_(std::move(start_uri)) {}
    WebProcessRestart(const WebProcessRestart&) = delete;
    WebProcessRestart& operator=(const WebProcessRestart&) = delete;

    // The view's web process ended unexpectedly: loads the start page after the pause due.
    void after_crash();
    // The view began a load of its own meanwhile (a link handed over, say): that one stands.
    void load_started() { pending_.reset(); }

    // The pause before the return after the `crashes`-th crash of a run (1 for the first).
    static std::chrono::milliseconds pause_after(int crashes);

private:
    static gboolean on_due(gpointer self);

    WebKitWebView* view_;
    std::string start_uri_;
    int crashes_ = 0;
    std::chrono::steady_clock::time_point run_start_;
    GSourcePtr pending_;
};

}  // namespace appshell::gtk
