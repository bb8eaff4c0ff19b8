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
    // Returns at once; delivery happens later and its outcome is not reported.
    void show(const Notification& notification) const { sink_(notification); }

private:
    Sink sink_;
};

struct NotificationOptions {
    // Bounds a call of the notification service that does not answer.
    std::chrono::milliseconds timeout{5000};
};

// Default: org.freedesktop.Notifications on the session bus, called asynchronously with the
// product name as the application name and the identifier as the "desktop-entry" hint.
std::unique_ptr<Plugin> notification(NotificationOptions options = {}, Notifications::Sink sink = {});

}  // namespace appshell::plugins
