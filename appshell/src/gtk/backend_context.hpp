#pragma once
// The backend's context for the windows it makes: what they share. Lives as long as the backend.

#include <webkit2/webkit2.h>

#include <mutex>
#include <string>
#include <utility>

#include "appshell/backend.hpp"
#include "gobject_ptr.hpp"
#include "main_loop.hpp"

namespace appshell::gtk {

// The activation token of the last launch that handed over: set from any thread, taken by the
// next set_focus on the main thread.
class ActivationToken {
public:
    void set(std::string token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    std::string take() {
        std::lock_guard lock(mutex_);
        return std::exchange(token_, {});
    }

private:
    std::mutex mutex_;
    std::string token_;
};

struct BackendContext {
    backend::AppHost* app_host = nullptr;
    GObjectPtr<WebKitWebContext> web_context;
    MainThread main_thread;
    ActivationToken activation;
};

}  // namespace appshell::gtk
