#include "notification_service.hpp"

#include <gio/gio.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "gobject_ptr.hpp"
#include "support/boundary.hpp"

namespace appshell::gtk {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";

using ServiceSettings = backend::NotificationServiceSettings;

// One notification, as it waits for the service.
struct Notification {
    std::string title;
    std::string body;
};

// D-Bus strings must be UTF-8; any other byte would make GVariant refuse the whole message.
GCharPtr valid_utf8(const std::string& text) {
    return GCharPtr(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

std::size_t text_bytes(const Notification& notification) {
    return notification.title.size() + notification.body.size();
}

// Talks to the notification service over a session-bus connection of its own, made on a worker
// thread: g_bus_get resolves the bus address on the calling thread, and without
// DBUS_SESSION_BUS_ADDRESS that means running dbus-launch synchronously. The connection is also
// private because the shared one ends the process when the bus goes away, and it is made again when
// it has closed. On each connection the service is asked once what it supports, before the first
// notification goes out. Main thread only, except the destructor.
class SessionNotifier final : public std::enable_shared_from_this<SessionNotifier> {
public:
    explicit SessionNotifier(ServiceSettings settings) : settings_(std::move(settings)) {}

    ~SessionNotifier() {
        if (cancel_connect_) g_cancellable_cancel(cancel_connect_.get());
        // Ends the pending calls now rather than at their timeouts; their callbacks find us gone.
        if (connection_) g_dbus_connection_close(connection_.get(), nullptr, nullptr, nullptr);
    }

    void show(const Notification& notification) {
        wait(notification);
        pump();
    }

private:
    using Handle = std::weak_ptr<SessionNotifier>;
    // What a call of the service carries back to its answer.
    struct Call {
        Handle notifier;
        std::size_t bytes = 0;
    };

    // Kept in order until they can go out. Beyond the bounds the oldest gives way: the newest
    // notifications are the ones worth showing, and a backlog this long is already stale.
    void wait(const Notification& notification) {
        const std::size_t bytes = text_bytes(notification);
        while (!waiting_.empty() &&
               (waiting_.size() >= settings_.max_waiting || waiting_bytes_ + bytes > settings_.max_waiting_bytes)) {
            waiting_bytes_ -= text_bytes(waiting_.front());
            waiting_.pop_front();
            settle(false);
        }
        waiting_.push_back(notification);
        waiting_bytes_ += bytes;
    }

    // Sends what waits as far as the connection, the service's answer about markup and the bound
    // on unanswered calls allow, and starts what is missing.
    void pump() {
        if (connection_ && g_dbus_connection_is_closed(connection_.get())) {
            connection_.reset();
            body_markup_.reset();
        }
        if (waiting_.empty()) return;
        if (!connection_) {
            if (!cancel_connect_) connect();
            return;
        }
        if (!body_markup_) {
            if (!asking_) ask_capabilities();
            return;
        }
        send_waiting(*body_markup_);
    }

    void send_waiting(bool escape) {
        while (!waiting_.empty() && in_flight_ < settings_.max_in_flight &&
               (in_flight_ == 0 || in_flight_bytes_ + text_bytes(waiting_.front()) <= settings_.max_in_flight_bytes)) {
            Notification next = std::move(waiting_.front());
            waiting_.pop_front();
            waiting_bytes_ -= text_bytes(next);
            send(next, escape);
        }
    }

    void connect() {
        cancel_connect_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        // Bounds a bus that accepts the connection and then never speaks, or an address lookup that
        // hangs; return-on-cancel lets the task end at once while the worker finishes on its own.
        connect_timer_.reset(g_timeout_source_new(static_cast<guint>(settings_.timeout_ms)));
        g_source_set_callback(connect_timer_.get(), &on_connect_timeout, g_object_ref(cancel_connect_.get()),
                              g_object_unref);
        g_source_attach(connect_timer_.get(), g_main_context_get_thread_default());

        auto task = GObjectPtr<GTask>::adopt(g_task_new(nullptr, cancel_connect_.get(), &on_connected, nullptr));
        g_task_set_task_data(task.get(), new Handle(weak_from_this()),
                             [](gpointer handle) { delete static_cast<Handle*>(handle); });
        g_task_set_return_on_cancel(task.get(), TRUE);
        g_task_run_in_thread(task.get(), &connect_in_thread);
    }

    static gboolean on_connect_timeout(gpointer cancellable) noexcept {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        return G_SOURCE_REMOVE;
    }

    // Worker thread; touches nothing but GIO.
    static void connect_in_thread(GTask* task, gpointer, gpointer, GCancellable* cancellable) noexcept {
        GError* raw_error = nullptr;
        GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, &raw_error));
        if (!address) {
            g_task_return_error(task, raw_error);
            return;
        }
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, cancellable,
                                                                             &raw_error);
        if (!connection) {
            g_task_return_error(task, raw_error);
            return;
        }
        g_task_return_pointer(task, connection, g_object_unref);
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer) noexcept {
        GError* raw_error = nullptr;
        auto connection = GObjectPtr<GDBusConnection>::adopt(
            static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &raw_error)));
        GErrorPtr error(raw_error);  // no bus, an unreachable one, or the timeout: all the same here
        auto* handle = static_cast<Handle*>(g_task_get_task_data(G_TASK(result)));
        if (auto self = handle->lock()) {
            guarded([&] { self->connected(std::move(connection)); });
        }
    }

    void connected(GObjectPtr<GDBusConnection> connection) {
        connect_timer_.reset();
        cancel_connect_.reset();
        connection_ = std::move(connection);
        body_markup_.reset();
        if (connection_) {
            pump();
            return;
        }
        // Not given up for good: the next notification tries to connect again.
        const std::size_t failed = waiting_.size();
        waiting_.clear();
        waiting_bytes_ = 0;
        for (std::size_t i = 0; i < failed; ++i) settle(false);
    }

    // A service that reads markup in the body (it lists the capability "body-markup") would show a
    // page's "<b>" as bold and keep a planted link; it is told so, once for this connection.
    void ask_capabilities() {
        asking_ = true;
        g_dbus_connection_call(connection_.get(), service_name, service_path, service_name, "GetCapabilities", nullptr,
                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, settings_.timeout_ms, nullptr,
                               &on_capabilities, new Handle(weak_from_this()));
    }

    static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<Handle> handle(static_cast<Handle*>(data));
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);
        std::optional<bool> markup;
        if (reply) {
            markup = false;
            GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
            GVariantIter iter;
            g_variant_iter_init(&iter, list.get());
            const gchar* capability = nullptr;
            while (g_variant_iter_next(&iter, "&s", &capability))
                if (g_strcmp0(capability, "body-markup") == 0) markup = true;
        }
        if (auto self = handle->lock()) {
            guarded([&] { self->capabilities(markup); });
        }
    }

    void capabilities(std::optional<bool> body_markup) {
        asking_ = false;
        if (body_markup) {
            body_markup_ = body_markup;
            pump();
            return;
        }
        // No answer: what waits goes out as if the service read markup, which at worst shows an
        // entity where a plain service was meant; the next notification asks again.
        send_waiting(true);
    }

    void send(const Notification& notification, bool escape) {
        const std::size_t bytes = text_bytes(notification);
        auto call = std::make_unique<Call>(Call{weak_from_this(), bytes});
        auto app_name = valid_utf8(settings_.app_name);
        auto summary = valid_utf8(notification.title);
        auto body = valid_utf8(notification.body);
        // A Web Notification's body is plain text; escaped, the service shows exactly that text.
        if (escape) body.reset(g_markup_escape_text(body.get(), -1));
        auto desktop_entry = valid_utf8(settings_.desktop_entry);
        // Floating values, sunk by the containers and finally by the call, so none is released here.
        GVariant* entry = g_variant_new_dict_entry(g_variant_new_string("desktop-entry"),
                                                   g_variant_new_variant(g_variant_new_string(desktop_entry.get())));
        GVariant* hints = g_variant_new_array(G_VARIANT_TYPE("{sv}"), &entry, 1);
        GVariant* actions = g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0);
        GVariant* parameters = g_variant_new("(susss@as@a{sv}i)", app_name.get(), 0u, "", summary.get(), body.get(),
                                             actions, hints, -1);
        g_dbus_connection_call(connection_.get(), service_name, service_path, service_name, "Notify", parameters,
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, settings_.timeout_ms, nullptr,
                               &on_notified, call.release());
        ++in_flight_;
        in_flight_bytes_ += bytes;
    }

    static void on_notified(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        // GDBus calls back exactly once for every call, so the call's data is always taken back here.
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* raw_error = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
        GErrorPtr error(raw_error);  // refused, no such service, no answer in time: silent by design
        if (auto self = call->notifier.lock()) {
            guarded([&] { self->answered(call->bytes, reply != nullptr); });
        }
    }

    void answered(std::size_t bytes, bool delivered) {
        --in_flight_;
        in_flight_bytes_ -= bytes;
        settle(delivered);
        pump();
    }

    void settle(bool delivered) noexcept {
        if (!settings_.on_settled) return;
        guarded([&] { settings_.on_settled(delivered); });
    }

    ServiceSettings settings_;
    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancel_connect_;  // set while a connection is being made
    GSourcePtr connect_timer_;
    std::optional<bool> body_markup_;  // what the service on this connection said; none until it has
    bool asking_ = false;
    std::deque<Notification> waiting_;
    std::size_t waiting_bytes_ = 0;
    std::size_t in_flight_ = 0, in_flight_bytes_ = 0;
};

}  // namespace

backend::NotifyFn session_notification_service(backend::NotificationServiceSettings settings) {
    auto notifier = std::make_shared<SessionNotifier>(std::move(settings));
    return [notifier](const std::string& title, const std::string& body) {
        // Called from page calls inside toolkit callbacks; a notification is not worth a crash.
        guarded([&] { notifier->show(Notification{title, body}); });
    };
}

}  // namespace appshell::gtk
