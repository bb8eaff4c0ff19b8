#pragma once
// The shared state behind App and Window handles. Internal to the layer.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/backend.hpp"

namespace appshell::detail {

struct AppCore;

struct WindowCore final : backend::WindowHost, std::enable_shared_from_this<WindowCore> {
    std::weak_ptr<AppCore> app;
    std::string label;
    WindowSettings settings;
    std::unique_ptr<backend::NativeWindow> native;
    std::atomic<bool> closed{false};

    bool on_navigation(std::string_view uri, const Initiator& initiator) override;
    NewWindowAnswer on_new_window(std::string_view uri, const WindowFeatures& features,
                                  const Initiator& initiator) override;
    MediaAnswer on_media_request(MediaKind kind) override;
    void on_page_call(std::string_view page_uri, std::string_view message_json, backend::ReplyFn reply) override;
    void on_close() override;
    void on_load_started() override;
    void on_load_committed(std::string_view uri) override;
};

struct Listener {
    EventId id;
    std::string name;
    std::function<void(const Event&)> handler;
};

struct AppCore final : backend::AppHost, std::enable_shared_from_this<AppCore> {
    Description description;
    bool built = false;
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    SetupHook setup;
    BackendFactory backend_factory;
    std::unique_ptr<backend::Backend> backend;
    // `backend` once build() has initialised it, for other threads (a hand-over can come while
    // build() is still making it); null before. Published under `activation_lock`, so that a token
    // handed over meanwhile is either kept for it or given to it, never lost.
    std::atomic<backend::Backend*> live_backend{nullptr};
    backend::Backend* ready_backend() const { return live_backend.load(std::memory_order_acquire); }
    std::mutex activation_lock;
    std::optional<std::string> pending_activation_token;
    std::string invoke_key;

    mutable std::mutex state_lock;
    std::map<std::type_index, std::shared_ptr<void>> states;

    mutable std::mutex windows_lock;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    // Touched on the main thread only.
    std::vector<Listener> listeners;
    EventId next_listener_id = 1;

    backend::AssetResponse on_asset_request(std::string_view path) override;

    // Drops what refers back to the application (windows, listeners, states, plugins), so that
    // nothing keeps it alive in a cycle once it is done.
    void shutdown();
};

// Handles one message from a page of `window`: checks the key, the caller and the command, then
// dispatches. Always settles `reply`.
void handle_page_message(const std::shared_ptr<AppCore>& app, WindowCore& window, std::string_view page_uri,
                         std::string_view message_json, backend::ReplyFn reply);

// The absolute URL of a window's start: embedded content paths become asset URLs.
std::string resolve_window_url(const std::string& url);

std::expected<std::unique_ptr<backend::Backend>, Error> load_gtk_backend();

std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home);

}  // namespace appshell::detail
