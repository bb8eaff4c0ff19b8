#pragma once
// A plugin of the layer: initialised when the application is built, in registration order.

#include <expected>
#include <string_view>

#include "appshell/error.hpp"
#include "appshell/json.hpp"

namespace appshell {

class App;
class Window;

class Plugin {
public:
    virtual ~Plugin() = default;

    // The name under which the layer knows the plugin; also its configuration key.
    virtual std::string_view name() const = 0;

    // Called once while the application is built, on the main thread, before the toolkit is
    // loaded. `config` is the plugin's section of the plugin configuration (null when absent).
    // An error stops the build.
    virtual std::expected<void, Error> initialize(App& app, const Json& config) = 0;

    // Main thread: a window was created and is not yet shown.
    virtual void on_window_created(const Window&) {}
    // Main thread: a window is about to close (its geometry is still readable).
    virtual void on_window_closing(const Window&) {}
    // Main thread: the event loop has ended; the process exits right after.
    virtual void on_exit(App&) {}
};

}  // namespace appshell
