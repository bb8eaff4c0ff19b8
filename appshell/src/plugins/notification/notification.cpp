/*
 * Registers a Notifications state whose sink receives each notification. With no sink given, it
 * builds one that, on the first notification, locks the app and asks its ready backend for a
 * notification service. The service is cached and then gets each title and body.
 */
#include "appshell/plugins/notification.hpp"

#include <algorithm>
#include <limits>

#include "appshell/app.hpp"
#include "core/app_core.hpp"
#include "support/boundary.hpp"

namespace appshell::plugins {
namespace {

class NotificationPlugin final : public Plugin {
public:
    NotificationPlugin(NotificationOptions options, Notifications::Sink sink)
        : options_(std::move(options)), sink_(std::move(sink)) {}

    std::string_view name() const override { return "notification"; }

    std::expected<void, Error> initialize(App& app, const Json&) override {
        Notifications::Sink sink = sink_;
        // A sink passed to notification() wins; only without one is the desktop service used.
        if (!sink) sink = session_sink(app);
        // manage() returning false means a Notifications state is already registered, so
        // initialisation fails instead of replacing it.
        if (!app.manage(Notifications(std::move(sink))))
            return std::unexpected(Error{"the notification state is already managed"});
        return {};
    }

private:
    // The desktop's service, through the backend, which is made only after the plugins: it is
    // asked for the service when the first notification comes.
    Notifications::Sink session_sink(const App& app) const {
        // The timeout is clamped to fit the int field: 0 ms becomes 1, and anything above INT_MAX
        // becomes INT_MAX.
        auto timeout = std::clamp<std::chrono::milliseconds::rep>(options_.timeout.count(), 1,
                                                                  std::numeric_limits<int>::max());
        // Both counts are raised to at least 1; the byte limits pass through unchanged.
        backend::NotificationServiceSettings settings{
            .app_name = app.config().product_name,
            .desktop_entry = app.config().identifier,
            .timeout_ms = static_cast<int>(timeout),
            .max_in_flight = std::max<std::size_t>(options_.max_in_flight, 1),
            .max_in_flight_bytes = options_.max_in_flight_bytes,
            .max_waiting = std::max<std::size_t>(options_.max_waiting, 1),
            .max_waiting_bytes = options_.max_waiting_bytes,
            .on_settled = options_.on_settled,
        };
        struct Service {
            WeakApp app;
            backend::NotificationServiceSettings settings;
            backend::NotifyFn notify;
        };
        // Shared, so every copy of the sink sees the one cached notify function.
        auto service = std::make_shared<Service>(Service{WeakApp(app), std::move(settings), {}});
        return [service](const Notification& notification) {
            guarded([&] {
                if (!service->notify) {
                    auto app = service->app.lock();
                    auto* backend = app ? app->core()->ready_backend() : nullptr;
                    // With the app gone or no backend ready, the notification is dropped and
                    // notify stays empty, so the next one tries again.
                    if (!backend) return;
                    service->notify = backend->notification_service(service->settings);
                }
                service->notify(notification.title, notification.body);
            });
        };
    }

    NotificationOptions options_;
    Notifications::Sink sink_;
};

}  // namespace

std::unique_ptr<Plugin> notification(NotificationOptions options, Notifications::Sink sink) {
    return std::make_unique<NotificationPlugin>(std::move(options), std::move(sink));
}

}  // namespace appshell::plugins
