#pragma once
// The application: builder, handle, typed state, events, windows.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "appshell/description.hpp"
#include "appshell/error.hpp"
#include "appshell/event.hpp"
#include "appshell/invoke.hpp"
#include "appshell/plugin.hpp"
#include "appshell/window.hpp"

namespace appshell {

namespace backend {
class Backend;
}
namespace detail {
struct AppCore;
std::string type_name(const std::type_info& type);
}  // namespace detail

class App;

// Runs once inside the event loop when it is ready, before any window exists. An error stops the
// program with the layer's set-up failure message.
using SetupHook = std::function<std::expected<void, Error>(App&)>;

// Makes the toolkit backend; by default the GTK one, loaded from the backend library.
using BackendFactory = std::function<std::expected<std::unique_ptr<backend::Backend>, Error>()>;

// A shareable reference to the running application; copies refer to the same one and may be used
// from any thread.
class App {
public:
    // The one instance of T registered with manage(); stops the program naming the type when
    // there is none. The layer's registry lock is released before the reference is returned.
    template <class T>
    T& state() const {
        if (auto* value = try_state<T>()) return *value;
        stop_missing_state(detail::type_name(typeid(T)));
    }
    template <class T>
    T* try_state() const {
        return static_cast<T*>(find_state(typeid(T)));
    }
    // Registers `value` as the instance of T; false (and nothing changes) when T already has one.
    template <class T>
    bool manage(T value) const {
        auto owned = std::make_shared<T>(std::move(value));
        return add_state(typeid(T), std::shared_ptr<void>(owned, owned.get()));
    }

    // The identity and plugin configuration of the description the application was built with.
    const Config& config() const;

    // Per-application folders: $XDG_CONFIG_HOME/<identifier>, $XDG_DATA_HOME/<identifier>.
    std::filesystem::path config_dir() const;
    std::filesystem::path data_dir() const;

    // Main thread. Creates the window and its web view: the plugins see it, then it is shown and
    // starts loading its URL, before this returns.
    std::expected<Window, Error> create_window(WindowSettings settings) const;
    // Any thread: the open window of that label (each window has one web view, of its label).
    std::optional<Window> window(std::string_view label) const;

    // Adds a capability to the runtime authority; a capability it cannot read stops the program.
    void add_capability(Capability capability) const;
    const RuntimeAuthority& authority() const;

    // Listeners are called on the main thread, in registration order, within the emission.
    EventId listen(std::string name, std::function<void(const Event&)> handler) const;
    // Any thread: off the main thread the emission is posted to the main loop.
    void emit(std::string_view name, std::string payload) const;

    // Any thread: runs `work` on the main thread (at once when already there); false when the
    // loop no longer takes work, or the application is not built yet.
    bool run_on_main_thread(std::function<void()> work) const;
    bool on_main_thread() const;
    // Any thread: whether the application is built, so that its plugins' states and its event
    // loop are there.
    bool built() const;

    // Any thread: the window-activation token of a launch that handed over, for the toolkit's
    // next set_focus. One that comes while the application is still being built is kept and
    // handed to the backend once it is made.
    void set_activation_token(std::string token) const;

    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

private:
    void* find_state(const std::type_info& type) const;
    bool add_state(const std::type_info& type, std::shared_ptr<void> value) const;
    [[noreturn]] static void stop_missing_state(const std::string& type_name);

    std::shared_ptr<detail::AppCore> core_;
};

// A handle that does not keep the application alive: for what the application owns itself (a
// plugin's state, a thread of the layer's) and must not hold it in a cycle.
class WeakApp {
public:
    WeakApp() = default;
    explicit WeakApp(const App& app) : core_(app.core()) {}
    // The application while it is alive. Any thread.
    std::optional<App> lock() const;

private:
    std::weak_ptr<detail::AppCore> core_;
};

class Builder {
public:
    // Draws the layer's invoke key from the system's random source; stops when it cannot.
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // As App::manage; registering a type twice is the program's mistake and stops it.
    template <class T>
    Builder& manage(T value) {
        if (!App(core_).manage(std::move(value))) stop_twice_managed(detail::type_name(typeid(T)));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& backend(BackendFactory factory);

    // Initialises the plugins in registration order, then makes the backend. An error names
    // the failing step.
    std::expected<App, Error> build(Description description);

private:
    [[noreturn]] static void stop_twice_managed(const std::string& type_name);
    std::shared_ptr<detail::AppCore> core_;
};

// Runs the event loop on the calling (main) thread, calls the set-up hook once when it is ready,
// and ends the process from within when the application quits. Never returns.
[[noreturn]] void run(App app);

// What run() does before the process ends: the event loop on the calling thread, with the set-up
// hook once it is ready (its error stops the program); returns the loop's exit code. Only a backend
// whose loop ends by itself (the headless one) returns here.
int run_event_loop(const App& app);

// The arguments the process was started with, without the program name.
const std::vector<std::string>& process_arguments();

}  // namespace appshell
