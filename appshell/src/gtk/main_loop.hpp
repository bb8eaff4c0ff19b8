#pragma once
// Work queued for the GTK main loop from any thread.

#include <glib.h>

#include <functional>
#include <thread>

#include "support/boundary.hpp"

namespace appshell::gtk {

// Queues `work` on the default main context at the default priority. Idle sources of one priority
// run in the order they were added, so calls run in call order, and never inline, even when made
// on the main thread. Any thread. The function is freed with its source, run or not.
inline void queue_on_main(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The thread that initialised GTK; set once before any other thread can ask.
class MainThread {
public:
    void claim() { id_ = std::this_thread::get_id(); }
    bool is_current() const { return std::this_thread::get_id() == id_; }

private:
    std::thread::id id_;
};

}  // namespace appshell::gtk
