#pragma once
// Native notifications through the desktop's notification service.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "appshell/plugin.hpp"

namespace appshell::plugins {

struct Notification {
    std::string title;
    std::string body;
};

// The plugin's state: app.state<Notifications>().
class Notifications {
public:
    using Sink = std::function<void(const Notification&)>;
    explicit Notifications(Sink sink) : sink_(std::move(sink)) {}
    // Main thread only. Returns at once; delivery happens later, in call order, and its outcome
    // is not reported to the caller.
    void show(const Notification& notification) const { sink_(notification); }

private:
    Sink sink_;
};

struct NotificationOptions {
    // Bounds both the connection to the session bus and each call of the notification service.
    std::chrono::milliseconds timeout{5000};
    // What the default sink holds while the service is slow or out of reach. At most max_in_flight
    // notifications (and max_in_flight_bytes of their texts, though one is always let go) await
    // the service's answer at a time; the later ones wait, in order, for the connection, for the
    // service's capabilities or for one of those answers: at most max_waiting of them and
    // max_waiting_bytes of their texts (one is always kept, however long). One that comes while the
    // waiting ones are at a bound pushes the oldest waiting one out, silently, as a failed delivery:
    // of a backlog that long the latest are the ones worth showing. Within the bounds nothing is
    // shortened, merged or held back.
    std::size_t max_in_flight = 256;
    std::size_t max_in_flight_bytes = 16 * 1024 * 1024;
    std::size_t max_waiting = 4096;
    std::size_t max_waiting_bytes = 16 * 1024 * 1024;
    // Main thread, once for each notification of the default sink when its delivery has ended: true
    // when the service answered, false when there was no bus, no service, a refusal or no answer
    // within `timeout`. For diagnostics and tests; unset by default.
    std::function<void(bool delivered)> on_settled{};
};

// Default: org.freedesktop.Notifications on the session bus, called asynchronously with the
// product name as the application name and the identifier as the "desktop-entry" hint (the desktop
// entry's file name without ".desktop"). Nothing is connected before the first notification; a
// failure is silent, and the next notification tries to connect again. Texts that are not UTF-8
// are sent with their bad bytes replaced. The body is plain text: to a service that reads markup
// in it ("body-markup" among its capabilities, asked once per connection, or a service that does
// not answer that question) it goes escaped, so that it shows exactly as given.
std::unique_ptr<Plugin> notification(NotificationOptions options = {}, Notifications::Sink sink = {});

}  // namespace appshell::plugins
