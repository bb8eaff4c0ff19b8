#pragma once
// Native notifications through the desktop's notification service.

#include <chrono>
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
    // Main thread, once for each notification of the default sink when its delivery has ended: true
    // when the service answered, false when there was no bus, no service, a refusal or no answer
    // within `timeout`. For diagnostics and tests; unset by default.
    std::function<void(bool delivered)> on_settled{};
};

// Default: org.freedesktop.Notifications on the session bus, called asynchronously with the
// product name as the application name and the identifier as the "desktop-entry" hint (the desktop
// entry's file name without ".desktop"). Nothing is connected before the first notification; a
// failure is silent, and the next notification tries to connect again. Texts that are not UTF-8
// are sent with their bad bytes replaced.
std::unique_ptr<Plugin> notification(NotificationOptions options = {}, Notifications::Sink sink = {});

}  // namespace appshell::plugins
