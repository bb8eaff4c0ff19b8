/*
 * Implements the App handle over the shared AppCore. State is held in a map keyed by type, and
 * windows in a map keyed by label, each behind its own lock. Event listeners are touched only on
 * the main thread. Work moves to the main thread through the backend once build has published it.
 * create_window turns settings into a backend config, creates the native window, registers it,
 * shows it to the plugins, and only then starts it. AppCore::shutdown lets go of windows,
 * listeners and states so that tests can end.
 */
#include <weburl/url.hpp>

#include "appshell/testing.hpp"

#include "app_core.hpp"

namespace appshell {

using detail::AppCore;
using detail::WindowCore;

// The pointer comes from the stored shared_ptr and stays valid while the entry stays in the map;
// it is null for a type never added.
void* App::find_state(const std::type_info& type) const {
    std::lock_guard guard(core_->state_lock);
    auto found = core_->states.find(type);
    return found == core_->states.end() ? nullptr : found->second.get();
}

bool App::add_state(const std::type_info& type, std::shared_ptr<void> value) const {
    std::lock_guard guard(core_->state_lock);
    // emplace keeps the first value: a second add for the same type returns false and leaves the
    // earlier state in place.
    return core_->states.emplace(type, std::move(value)).second;
}

void App::stop_missing_state(const std::string& type_name) {
    stop("state not managed for the type " + type_name + "; register it with manage() before the application runs");
}

const Config& App::config() const { return core_->description.config; }
const RuntimeAuthority& App::authority() const { return core_->description.authority; }

std::filesystem::path App::config_dir() const {
    // Built from the XDG base folder for the variable (or ".config" below the home folder) with
    // the identifier appended.
    return detail::xdg_dir("XDG_CONFIG_HOME", ".config") / config().identifier;
}

std::filesystem::path App::data_dir() const {
    return detail::xdg_dir("XDG_DATA_HOME", ".local/share") / config().identifier;
}

void App::add_capability(Capability capability) const {
    auto added = core_->description.authority.add_capability(std::move(capability));
    // A failure stops the application rather than being returned to the caller.
    if (!added) stop("failed to add a capability: " + added.error().message);
}

std::optional<Window> App::window(std::string_view label) const {
    std::lock_guard guard(core_->windows_lock);
    auto found = core_->windows.find(label);
    // A window marked closed is reported as absent, even while its entry is still in the map.
    if (found == core_->windows.end() || found->second->closed) return std::nullopt;
    return Window(found->second);
}

std::expected<Window, Error> App::create_window(WindowSettings settings) const {
    if (!core_->backend) return std::unexpected(Error{"the application has no backend"});
    if (window(settings.label))
        return std::unexpected(Error{"a window with the label \"" + settings.label + "\" already exists"});

    auto window = std::make_shared<WindowCore>();
    window->app = core_;
    window->label = settings.label;

    backend::WindowConfig config;
    config.label = settings.label;
    // A relative path becomes an asset URL of the embedded content.
    config.url = detail::resolve_window_url(settings.url);
    config.title = settings.title;
    config.inner_size = settings.inner_size;
    config.min_inner_size = settings.min_inner_size;
    config.init_scripts = settings.init_scripts;
    // Every window shares the application's invoke key, which a page's messages must carry.
    config.invoke_key = core_->invoke_key;
    const Icon& icon = core_->description.default_window_icon;
    config.icon_rgba = icon.rgba;
    config.icon_width = icon.width;
    config.icon_height = icon.height;
    window->settings = std::move(settings);

    // The WindowCore is handed over as the host, so the backend reports the window's events to it.
    // On failure the window is never registered.
    auto native = core_->backend->create_window(config, *window);
    if (!native) return std::unexpected(native.error());
    window->native = std::move(*native);
    {
        std::lock_guard guard(core_->windows_lock);
        // Registered before the plugins run, so they can find it by label. operator[] replaces a
        // closed entry that has the same label.
        core_->windows[window->label] = window;
    }
    // Before the window is first shown, so that the window-state plugin's restore is never seen.
    for (auto& plugin : core_->plugins) plugin->on_window_created(Window(window));
    window->native->start();
    return Window(window);
}

EventId App::listen(std::string name, std::function<void(const Event&)> handler) const {
    // Neither the counter nor the list is locked, so listen belongs on the main thread, like
    // emit's loop. Ids start at 1 and increase with each call.
    EventId id = core_->next_listener_id++;
    core_->listeners.push_back({id, std::move(name), std::move(handler)});
    return id;
}

void App::emit(std::string_view name, std::string payload) const {
    // Off the main thread, emit re-posts itself with owned copies of the name and payload, since
    // the view may not outlive this call. If posting fails, the event is dropped.
    if (!on_main_thread()) {
        auto self = *this;
        run_on_main_thread([self, name = std::string(name), payload = std::move(payload)]() mutable {
            self.emit(name, std::move(payload));
        });
        return;
    }
    // A copy, so that a listener that subscribes another does not disturb this emission.
    std::vector<detail::Listener> matching;
    for (const auto& listener : core_->listeners)
        if (listener.name == name) matching.push_back(listener);
    for (const auto& listener : matching) listener.handler(Event{listener.id, payload});
}

bool App::run_on_main_thread(std::function<void()> work) const {
    // Before build has published the backend, this returns false and the work never runs. On the
    // main thread, the work finishes before this returns.
    auto* backend = core_->ready_backend();
    if (!backend) return false;
    if (backend->on_main_thread()) {
        work();
        return true;
    }
    return backend->post(std::move(work));
}

bool App::on_main_thread() const {
    auto* backend = core_->ready_backend();
    return backend && backend->on_main_thread();
}

bool App::built() const { return core_->ready_backend() != nullptr; }

void App::set_activation_token(std::string token) const {
    // The check and the store share activation_lock with the publication of the backend, so a
    // token reaches the backend or waits in pending_activation_token.
    std::lock_guard guard(core_->activation_lock);
    if (auto* backend = core_->ready_backend())
        backend->set_activation_token(std::move(token));
    else
        core_->pending_activation_token = std::move(token);
}

std::optional<App> WeakApp::lock() const {
    // WeakApp does not keep the core alive; once the last App is gone, this yields nothing.
    auto core = core_.lock();
    if (!core) return std::nullopt;
    return App(std::move(core));
}

namespace detail {

backend::AssetResponse AppCore::on_asset_request(std::string_view path) {
    auto body = load_asset(description.assets, path);
    // Any failed load becomes a plain-text 404.
    if (!body) return {404, "text/plain", "not found"};
    return {200, mime_type_for(path), std::move(*body)};
}

void AppCore::shutdown() {
    // The windows are swapped out under the lock and released after it, so that dropping their
    // callbacks never runs while windows_lock is held.
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> gone;
    {
        std::lock_guard guard(windows_lock);
        gone.swap(windows);
    }
    for (auto& [label, window] : gone) {
        window->closed = true;
        // Settings hold the window's callbacks, which may capture App handles; clearing them ends
        // that hold on the core.
        window->settings = {};
    }
    gone.clear();
    listeners.clear();
    invoke_handler = nullptr;
    setup = nullptr;
    // States are swapped out the same way and destroyed at the end of the function, outside
    // state_lock.
    std::map<std::type_index, std::shared_ptr<void>> states_gone;
    {
        std::lock_guard guard(state_lock);
        states_gone.swap(states);
    }
}

std::string resolve_window_url(const std::string& url) {
    // Anything that parses as an absolute URL is kept as given. Otherwise leading slashes are
    // stripped, so "/index.html" and "index.html" give the same asset URL.
    if (weburl::Url::parse(url)) return url;
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    return std::string(asset_scheme) + "://" + std::string(asset_host) + "/" + path;
}

}  // namespace detail

namespace testing {
void shutdown(App& app) { app.core()->shutdown(); }
}  // namespace testing

}  // namespace appshell
