/*
 * Reloads a view's start page after its web process crashes, on a GLib timeout whose length comes
 * from the crash count of the current run; a load the view starts itself drops the pending
 * timeout.
 */
#include "web_process_restart.hpp"

#include <algorithm>

#include "support/boundary.hpp"

namespace appshell::gtk {

std::chrono::milliseconds WebProcessRestart::pause_after(int crashes) {
    if (crashes <= 1) return std::chrono::milliseconds{0};
    // Crash 2 waits 1 s, crash 3 waits 2 s and crash 6 waits 16 s; the shift stops at 6 (64 s),
    // and the min lowers that to 60 s.
    auto doubled = std::chrono::seconds(1LL << std::min(crashes - 2, 6));
    return std::min<std::chrono::milliseconds>(doubled, longest_pause);
}

void WebProcessRestart::after_crash() {
    auto now = std::chrono::steady_clock::now();
    // On the first crash, or when the run has lasted longer than run_length, the count restarts,
    // so that crash gets no pause.
    if (crashes_ == 0 || now - run_start_ > run_length) {
        crashes_ = 0;
        run_start_ = now;
    }
    ++crashes_;
    pending_.reset(g_timeout_source_new(static_cast<guint>(pause_after(crashes_).count())));
    g_source_set_callback(pending_.get(), on_due, this, nullptr);
    g_source_attach(pending_.get(), nullptr);
}

gboolean WebProcessRestart::on_due(gpointer data) {
    auto& self = *static_cast<WebProcessRestart*>(data);
    guarded([&] { webkit_web_view_load_uri(self.view_, self.start_uri_.c_str()); });
    // GLib removes the source as this returns; only the owner's reference is left to drop.
    g_source_unref(self.pending_.release());
    return G_SOURCE_REMOVE;
}

}  // namespace appshell::gtk
