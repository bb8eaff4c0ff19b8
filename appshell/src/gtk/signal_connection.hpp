#pragma once
// A signal handler that is disconnected together with the C++ object whose pointer it carries.

#include <glib-object.h>

#include <utility>

#include "gobject_ptr.hpp"

namespace appshell::gtk {

// Holds a reference to the instance so the handler id stays meaningful; an instance that was
// disposed meanwhile (a destroyed widget) has dropped its handlers already and is left alone.
class SignalConnection {
public:
    SignalConnection(gpointer instance, const char* detailed_signal, GCallback handler, gpointer data)
        : instance_(GObjectPtr<GObject>::retain(G_OBJECT(instance))),
          id_(g_signal_connect(instance, detailed_signal, handler, data)) {}

    SignalConnection(SignalConnection&& other) noexcept
        : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
    SignalConnection& operator=(SignalConnection&&) = delete;
    SignalConnection(const SignalConnection&) = delete;

    ~SignalConnection() {
        if (instance_ && id_ != 0 && g_signal_handler_is_connected(instance_.get(), id_))
            g_signal_handler_disconnect(instance_.get(), id_);
    }

private:
    GObjectPtr<GObject> instance_;
    gulong id_ = 0;
};

}  // namespace appshell::gtk
