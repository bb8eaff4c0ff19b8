/*
 * Implements Window operations and the WindowCore callbacks through which the backend reports page
 * events. Operations reach the native window through carry_out, which runs them at once on the
 * main thread and posts them otherwise. Load notifications are posted rather than run inside the
 * web view's signal. Navigation and new-window requests reach the policies only as parsed URLs.
 * Closing a window notifies the plugins, removes the window from the application's map and quits
 * when it was the last one.
 */
#include <weburl/url.hpp>

#include "app_core.hpp"

namespace appshell {

using detail::AppCore;
using detail::WindowCore;

namespace {

Error window_gone(const std::string& label) { return Error{"the window \"" + label + "\" is closed"}; }

// On the main thread the operation runs at once; elsewhere it is queued for the main loop in call
// order and reported as done, because the caller must not wait on the window system.
template <class Operation>
std::expected<void, Error> carry_out(const std::shared_ptr<WindowCore>& window, Operation operation) {
    // An ended application or a backend not yet ready is reported as a closed window.
    auto app = window->app.lock();
    auto* backend = app ? app->ready_backend() : nullptr;
    if (!backend) return std::unexpected(window_gone(window->label));
    if (backend->on_main_thread()) {
        if (window->closed || !window->native) return std::unexpected(window_gone(window->label));
        return operation(*window->native);
    }
    // The lambda holds a shared_ptr, so the core lives until the work runs, and closure is checked
    // again then. The operation's result is dropped, because the caller has already been told it
    // succeeded.
    bool queued = backend->post([window, operation]() mutable {
        if (!window->closed && window->native) (void)operation(*window->native);
    });
    if (!queued) return std::unexpected(Error{"the event loop no longer takes work"});
    return {};
}

}  // namespace

const std::string& Window::label() const { return core_->label; }

std::expected<void, Error> Window::unminimize() const {
    return carry_out(core_, [](backend::NativeWindow& w) { return w.unminimize(); });
}
std::expected<void, Error> Window::show() const {
    return carry_out(core_, [](backend::NativeWindow& w) { return w.show(); });
}
std::expected<void, Error> Window::set_focus() const {
    return carry_out(core_, [](backend::NativeWindow& w) { return w.set_focus(); });
}
std::expected<void, Error> Window::navigate(const weburl::Url& url) const {
    return carry_out(core_, [uri = url.href()](backend::NativeWindow& w) { return w.navigate(uri); });
}
std::expected<void, Error> Window::request_user_attention(AttentionKind kind) const {
    return carry_out(core_, [kind](backend::NativeWindow& w) { return w.request_user_attention(kind); });
}

WindowGeometry Window::geometry() const {
    auto* native = core_->native.get();
    return native ? native->geometry() : WindowGeometry{};
}
void Window::apply_geometry(const WindowGeometry& geometry) const {
    if (auto* native = core_->native.get(); native && !core_->closed) native->apply_geometry(geometry);
}
std::optional<Size> Window::min_inner_size() const { return core_->settings.min_inner_size; }
std::vector<MonitorArea> Window::monitors() const {
    auto* native = core_->native.get();
    return native ? native->monitors() : std::vector<MonitorArea>{};
}

namespace detail {

bool WindowCore::on_navigation(std::string_view uri, const Initiator& initiator) {
    // The program's policies see parsed URLs only; what does not parse does not load.
    auto url = weburl::Url::parse(uri);
    if (!url) return false;
    // With no policy set, any URL that parses loads.
    if (!settings.on_navigation) return true;
    return settings.on_navigation(*url, initiator);
}

NewWindowAnswer WindowCore::on_new_window(std::string_view uri, const WindowFeatures& features,
                                          const Initiator& initiator) {
    auto url = weburl::Url::parse(uri);
    // New windows are denied without a policy, and whenever the URL does not parse.
    if (!url || !settings.on_new_window) return NewWindowAnswer::deny;
    return settings.on_new_window(*url, features, initiator);
}

MediaAnswer WindowCore::on_media_request(MediaKind kind) {
    // Without a policy, the user decides.
    if (!settings.on_media_request) return MediaAnswer::ask_user;
    return settings.on_media_request(Window(shared_from_this()), kind);
}

void WindowCore::on_page_call(std::string_view page_uri, std::string_view message_json, backend::ReplyFn reply) {
    auto core = app.lock();
    if (!core) {
        // The page's pending call is still answered.
        reply(false, "the application has ended");
        return;
    }
    handle_page_message(core, *this, page_uri, message_json, std::move(reply));
}

// Posted: the web view is still inside its own signal here, and the callbacks may start a load.
template <class Work>
void post_to_owner(WindowCore& window, Work work) {
    auto core = window.app.lock();
    // If the application is gone or the backend is not ready, the work is dropped.
    if (auto* backend = core ? core->ready_backend() : nullptr) backend->post(std::move(work));
}

void WindowCore::on_load_started() {
    if (!settings.on_load_started) return;
    post_to_owner(*this, [self = shared_from_this()] {
        // Both are checked again when the work runs, since on_close may have run in between and
        // cleared settings.
        if (!self->closed && self->settings.on_load_started) self->settings.on_load_started();
    });
}

void WindowCore::on_load_committed(std::string_view uri) {
    auto url = weburl::Url::parse(uri);
    if (!url || !settings.on_load_committed) return;
    post_to_owner(*this, [self = shared_from_this(), url = std::move(*url)] {
        if (!self->closed && self->settings.on_load_committed) self->settings.on_load_committed(url);
    });
}

void WindowCore::on_close() {
    auto core = app.lock();
    if (!core) return;
    auto self = shared_from_this();
    // Plugins see the window before it is marked closed, so operations on it are not yet refused.
    for (auto& plugin : core->plugins) plugin->on_window_closing(Window(self));
    closed = true;
    bool last = false;
    {
        std::lock_guard guard(core->windows_lock);
        // Erasing and testing for empty share one lock, so of several windows closing together
        // only the one that empties the map quits.
        core->windows.erase(label);
        last = core->windows.empty();
    }
    // The policies hold application handles; drop them with the web view.
    settings = WindowSettings{};
    if (last && core->backend) core->backend->quit(0);
}

}  // namespace detail
}  // namespace appshell
