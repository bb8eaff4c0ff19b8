/*
 * Gathers plugins, the invoke handler, the setup hook and an optional backend factory into one
 * shared AppCore, then builds the App once. Plugins initialise in registration order, then the
 * backend is made, initialised and published. run_event_loop runs the backend's loop with the
 * setup hook as its first work. run calls the plugins' exit hooks and ends the process.
 */
#include <unistd.h>

#include <cstdio>

#include "app_core.hpp"
#include "appshell/random.hpp"

namespace appshell {

Builder::Builder() : core_(std::make_shared<detail::AppCore>()) {
    // 32 random bytes give a 64-character hex key. Page calls are checked against this key, so
    // failing to draw it ends the process.
    auto key = random_hex(32);
    if (!key) stop("failed to draw the invoke key from the system's random source: " + key.error().message);
    core_->invoke_key = std::move(*key);
}

Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    core_->plugins.push_back(std::move(plugin));
    return *this;
}

void Builder::stop_twice_managed(const std::string& type_name) {
    stop("state for the type " + type_name + " is managed twice");
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    core_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    core_->setup = std::move(hook);
    return *this;
}

Builder& Builder::backend(BackendFactory factory) {
    core_->backend_factory = std::move(factory);
    return *this;
}

std::expected<App, Error> Builder::build(Description description) {
    // A moved-from builder has a null core_, and a used one has built set, so both are refused.
    if (!core_ || core_->built) return std::unexpected(Error{"the builder was already used"});
    core_->built = true;
    core_->description = std::move(description);
    App app(core_);

    // In registration order: the single-instance plugin comes first, so a second launch hands
    // over and ends here, before the toolkit is loaded.
    for (auto& plugin : core_->plugins) {
        const auto& sections = core_->description.config.plugins;
        std::string name(plugin->name());
        // A plugin with no section of its own, or a config whose plugins value is not an object,
        // gets a null Json.
        Json section = sections.is_object() && sections.contains(name) ? sections.at(name) : Json();
        if (auto ready = plugin->initialize(app, section); !ready)
            return std::unexpected(Error{"plugin " + name + " failed to initialize: " + ready.error().message});
    }

    // Without a factory, the GTK backend library is loaded from disk.
    auto made = core_->backend_factory ? core_->backend_factory() : detail::load_gtk_backend();
    if (!made) return std::unexpected(made.error());
    core_->backend = std::move(*made);

    const auto& config = core_->description.config;
    backend::BackendOptions options;
    options.data_dir = app.data_dir().string();
    options.cache_dir = (detail::xdg_dir("XDG_CACHE_HOME", ".cache") / config.identifier).string();
    options.application_id = config.identifier;
    options.application_name = config.product_name;
    if (auto ready = core_->backend->initialize(options, *core_); !ready) return std::unexpected(ready.error());
    {
        std::lock_guard guard(core_->activation_lock);
        // The release store makes the initialised backend visible to threads that load
        // live_backend with acquire order. Under the same lock, any activation token recorded
        // before the backend existed is handed over and cleared.
        core_->live_backend.store(core_->backend.get(), std::memory_order_release);
        if (auto token = std::exchange(core_->pending_activation_token, std::nullopt))
            core_->backend->set_activation_token(std::move(*token));
    }
    return app;
}

int run_event_loop(const App& app) {
    auto core = app.core();
    if (!core->backend) stop("the application was not built");
    // The hook is queued as the loop's first work, so it runs on the main thread. A failed setup
    // ends the process through stop.
    return core->backend->run([core] {
        if (!core->setup) return;
        App handle(core);
        auto ready = core->setup(handle);
        if (!ready) stop(std::string(setup_failure_prefix) + ready.error().message);
    });
}

void run(App app) {
    int code = run_event_loop(app);
    // The exit hooks run after the loop returns, in registration order.
    for (auto& plugin : app.core()->plugins) plugin->on_exit(app);
    std::fflush(nullptr);
    // Not exit(): the toolkit's threads may still run, and static destructors under them crash.
    _exit(code);
}

}  // namespace appshell
