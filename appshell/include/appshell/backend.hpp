#pragma once
// The seam between the layer's core and a toolkit backend (GTK + WebKitGTK, or headless).
//
// A backend only turns toolkit events into calls of the core and carries out window operations.
// It must not need any symbol of the core: the GTK backend is a shared library loaded at run time,
// and everything it calls of the core goes through the virtual functions below. Every function of
// both sides runs on the main thread unless its comment says otherwise.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/error.hpp"
#include "appshell/window.hpp"

namespace appshell::backend {

// An HTTP-like answer for the layer's asset scheme.
struct AssetResponse {
    int status = 200;  // 200, or 404 for an unknown path
    std::string mime_type;
    std::string body;
};

// Settles one page call: ok with a JSON text, or an error with a message.
using ReplyFn = std::function<void(bool ok, std::string json_or_message)>;

// Implemented by the core, one per window; the backend calls it for toolkit events.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    // A navigation of the main frame (a script's, a link's, a form's, a redirect's, the window's
    // own), asked before its request is sent wherever the backend can tell it is the main frame's;
    // `uri` is the target as the web view has it; true lets it load.
    virtual bool on_navigation(std::string_view uri, const Initiator& initiator) = 0;
    // A page asked for a new window; the core has opened it elsewhere if it should be.
    virtual NewWindowAnswer on_new_window(std::string_view uri, const WindowFeatures& features,
                                          const Initiator& initiator) = 0;
    virtual MediaAnswer on_media_request(MediaKind kind) = 0;
    // A call of the layer's bridge from the main frame's page, as the backend's own script posts it:
    // `WindowConfig::invoke_key`, a line break, then the call as the JSON text {"cmd", "args"}.
    // `page_uri` is the web view's current main-frame URI. The core always calls `reply`, now or
    // later, with the answer as a JSON text or an error message.
    virtual void on_page_call(std::string_view page_uri, std::string_view message_json, ReplyFn reply) = 0;
    // The window is about to close; afterwards the backend destroys it.
    virtual void on_close() = 0;
    // The main frame has begun a load. Where to is not known yet: for a load the page started,
    // WebKit still reports the old page's URI at this point.
    virtual void on_load_started() {}
    // The main frame's load has committed: `uri` is the page it now shows.
    virtual void on_load_committed(std::string_view uri) { (void)uri; }
};

// Implemented by the backend: one real window with its web view.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Loads the window's URL and shows the window, unless apply_geometry asked for it hidden. Once,
    // after the core has let the plugins restore it.
    virtual void start() = 0;
    virtual std::expected<void, Error> unminimize() = 0;
    virtual std::expected<void, Error> show() = 0;
    virtual std::expected<void, Error> set_focus() = 0;
    virtual std::expected<void, Error> navigate(const std::string& uri) = 0;
    virtual std::expected<void, Error> request_user_attention(AttentionKind kind) = 0;
    virtual WindowGeometry geometry() const = 0;
    virtual void apply_geometry(const WindowGeometry& geometry) = 0;
    virtual std::vector<MonitorArea> monitors() const = 0;
};

// What the backend needs to make a window; the core assembles it from WindowSettings.
struct WindowConfig {
    std::string label;
    std::string url;  // absolute, e.g. "appshell://app.invalid/index.html"
    std::string title;
    Size inner_size;
    std::optional<Size> min_inner_size;
    // The window's, run at document start in the main frame in this order. The backend runs its own
    // bridge before them: window.__APPSHELL_INVOKE__(command, args), a promise.
    std::vector<std::string> init_scripts;
    // Carried by every bridge call; only the backend's own script may know it, never a page.
    std::string invoke_key;
    const unsigned char* icon_rgba = nullptr;  // default window icon, may be null
    int icon_width = 0, icon_height = 0;
};

// Implemented by the core: application-wide callbacks.
class AppHost {
public:
    virtual ~AppHost() = default;
    // Any thread: serves the layer's asset scheme. `path` is the URL's path ("/index.html").
    virtual AssetResponse on_asset_request(std::string_view path) = 0;
};

// What the desktop's notification service is called with (see plugins::NotificationOptions for
// the bounds); `timeout_ms`, `max_in_flight` and `max_waiting` are at least 1.
struct NotificationServiceSettings {
    std::string app_name;       // the product name
    std::string desktop_entry;  // the desktop entry's file name without ".desktop"
    int timeout_ms = 5000;
    std::size_t max_in_flight = 1, max_in_flight_bytes = 1, max_waiting = 1, max_waiting_bytes = 1;
    std::function<void(bool delivered)> on_settled;  // main thread, once per notification; may be unset
};

// Main thread: shows one notification; returns at once, delivery happens later in call order.
using NotifyFn = std::function<void(const std::string& title, const std::string& body)>;

struct BackendOptions {
    std::string data_dir;  // web data: cookies, local storage, cache
    std::string cache_dir;
    std::string application_id;
    std::string application_name;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Before anything else, on the main thread.
    virtual std::expected<void, Error> initialize(const BackendOptions& options, AppHost& host) = 0;

    // Runs the event loop until quit(); calls `on_ready` once when the loop is ready. Returns
    // the exit code given to quit().
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;

    // Any thread: queues `work` for the main loop, in call order; false when the loop no longer
    // takes work.
    virtual bool post(std::function<void()> work) = 0;
    // Any thread.
    virtual bool on_main_thread() const = 0;

    // Creates the window, unshown and with nothing loaded, until its start(). `host` outlives it.
    virtual std::expected<std::unique_ptr<NativeWindow>, Error> create_window(const WindowConfig& config,
                                                                              WindowHost& host) = 0;

    // Any thread: the window-activation token of a launch that handed over, for the next
    // set_focus, so the window system lets the window take the focus.
    virtual void set_activation_token(std::string token) = 0;

    // The desktop's services live here rather than in the core, so that a launch that only hands
    // over never loads the libraries they need.
    //
    // Hands `url` to the desktop's default application for its scheme; returns at once, and the
    // outcome is not reported.
    virtual void open_uri(const std::string& url) = 0;
    // A client of the desktop's notification service. Nothing is connected before the first
    // notification; a failure is silent, and the next notification tries again.
    virtual NotifyFn notification_service(NotificationServiceSettings settings) = 0;
};

// The entry point that the GTK backend library exports (extern "C").
inline constexpr const char* backend_entry_symbol = "appshell_gtk_backend_create";
using BackendEntry = Backend* (*)();

}  // namespace appshell::backend
