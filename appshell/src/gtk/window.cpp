#include "window.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compat.hpp"
#include "gobject_ptr.hpp"
#include "signal_connection.hpp"
#include "support/boundary.hpp"
#include "web_view.hpp"

namespace appshell::gtk {
namespace {

// Position of the outer frame and inner size, while neither maximised nor full screen.
struct NormalGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

constexpr auto zoomed_states = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

}  // namespace

struct ToplevelWindow::State {
    State(BackendContext& context, backend::WindowHost& host) : context(context), host(host) {}

    BackendContext& context;
    backend::WindowHost& host;
    GObjectPtr<GtkWindow> window;
    std::unique_ptr<WebView> web_view;
    bool gone = false;
    // False once the ToplevelWindow is destroyed, for a handler that outlives it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::string start_uri;
    bool started = false;
    bool start_hidden = false;
    NormalGeometry normal;
    // Until the window manager reports a state, the one asked for.
    GdkWindowState window_state = GdkWindowState(0);
    bool state_reported = false;
    // Last, so the handlers go first.
    std::vector<SignalConnection> connections;
};

namespace {

using State = ToplevelWindow::State;

std::unexpected<Error> window_gone() { return std::unexpected(make_error("the window is gone")); }

// X11 startup notification ids end in "_TIME<server time>", the time of the launching click.
guint32 timestamp_of(std::string_view token) {
    auto at = token.rfind("_TIME");
    if (at == std::string_view::npos) return GDK_CURRENT_TIME;
    std::string digits(token.substr(at + 5));
    char* end = nullptr;
    unsigned long value = std::strtoul(digits.c_str(), &end, 10);
    return (end && *end == '\0' && !digits.empty()) ? static_cast<guint32>(value) : GDK_CURRENT_TIME;
}

NormalGeometry current_geometry(GtkWindow* window) {
    NormalGeometry now;
    gtk_window_get_position(window, &now.x, &now.y);
    gtk_window_get_size(window, &now.width, &now.height);
    return now;
}

gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto& state = *static_cast<State*>(data);
    // The host may drop its last handle of the window in on_close, destroying this state and the
    // window with it: after the call only these two are touched.
    auto keep_widget = GObjectPtr<GtkWidget>::retain(widget);
    auto alive = state.alive;
    guarded([&] { state.host.on_close(); });
    if (*alive) gtk_widget_destroy(widget);
    return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<State*>(data)->gone = true; }

gboolean on_focus_in_event(GtkWidget* widget, GdkEventFocus*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
}

gboolean on_configure_event(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& state = *static_cast<State*>(data);
    if (!(state.window_state & zoomed_states)) state.normal = current_geometry(GTK_WINDOW(widget));
    return FALSE;
}

// Window managers report the new state before they move and resize (seen with openbox), so the
// configure events of a maximised or full-screen window come after the state and are not taken.
gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& state = *static_cast<State*>(data);
    state.window_state = event->new_window_state;
    state.state_reported = true;
    return FALSE;
}

void set_icon(GtkWindow* window, const backend::WindowConfig& config) {
    if (!config.icon_rgba || config.icon_width <= 0 || config.icon_height <= 0) return;
    // The pixels are the program's constant data, so the pixbuf refers to them without a copy.
    auto size = static_cast<gsize>(config.icon_width) * static_cast<gsize>(config.icon_height) * 4;
    GBytesPtr pixels(g_bytes_new_static(config.icon_rgba, size));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, config.icon_width, config.icon_height, config.icon_width * 4));
    gtk_window_set_icon(window, pixbuf.get());
}

int logical(double units) { return static_cast<int>(std::lround(units)); }

}  // namespace

ToplevelWindow::ToplevelWindow(BackendContext& context, const backend::WindowConfig& config, backend::WindowHost& host)
    : state_(std::make_unique<State>(context, host)) {
    state_->start_uri = config.url;
    // GTK keeps toplevels alive itself until they are destroyed; this is the window's own reference.
    state_->window = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    auto* window = state_->window.get();
    gtk_window_set_title(window, config.title.c_str());
    state_->normal.width = logical(config.inner_size.width);
    state_->normal.height = logical(config.inner_size.height);
    gtk_window_set_default_size(window, state_->normal.width, state_->normal.height);
    if (config.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = logical(config.min_inner_size->width);
        hints.min_height = logical(config.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    set_icon(window, config);

    state_->web_view = std::make_unique<WebView>(context, config, host, window);
    gtk_container_add(GTK_CONTAINER(window), state_->web_view->widget());

    auto* data = state_.get();
    auto& connections = state_->connections;
    connections.emplace_back(window, "delete-event", G_CALLBACK(on_delete_event), data);
    connections.emplace_back(window, "destroy", G_CALLBACK(on_destroy), data);
    connections.emplace_back(window, "focus-in-event", G_CALLBACK(on_focus_in_event), data);
    connections.emplace_back(window, "configure-event", G_CALLBACK(on_configure_event), data);
    connections.emplace_back(window, "window-state-event", G_CALLBACK(on_window_state_event), data);
}

ToplevelWindow::~ToplevelWindow() {
    *state_->alive = false;
    state_->connections.clear();
    state_->web_view.reset();
    if (!state_->gone) gtk_widget_destroy(GTK_WIDGET(state_->window.get()));
}

void ToplevelWindow::start() {
    if (state_->gone || state_->started) return;
    state_->started = true;
    state_->web_view->load(state_->start_uri);
    gtk_widget_show(state_->web_view->widget());
    if (!state_->start_hidden) gtk_widget_show(GTK_WIDGET(state_->window.get()));
}

std::expected<void, Error> ToplevelWindow::unminimize() {
    if (state_->gone) return window_gone();
    gtk_window_deiconify(state_->window.get());
    return {};
}

std::expected<void, Error> ToplevelWindow::show() {
    if (state_->gone) return window_gone();
    gtk_widget_show(GTK_WIDGET(state_->window.get()));
    return {};
}

std::expected<void, Error> ToplevelWindow::set_focus() {
    if (state_->gone) return window_gone();
    auto* window = state_->window.get();
    auto token = state_->context.activation.take();
    guint32 time = GDK_CURRENT_TIME;
    if (!token.empty()) {
        gtk_window_set_startup_id(window, token.c_str());
        time = timestamp_of(token);
    }
    gtk_window_present_with_time(window, time);
    // Focus is the attention asked for; a window that had it already gets no focus-in to clear it.
    gtk_window_set_urgency_hint(window, FALSE);
    // Some window managers only raise on an explicit activation request with a recent time.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && is_x11(gtk_widget_get_display(GTK_WIDGET(window)))) {
        gdk_window_raise(surface);
        gdk_window_focus(surface, time);
    }
    return {};
}

std::expected<void, Error> ToplevelWindow::navigate(const std::string& uri) {
    if (state_->gone) return window_gone();
    state_->web_view->load(uri);
    return {};
}

std::expected<void, Error> ToplevelWindow::request_user_attention(AttentionKind) {
    if (state_->gone) return window_gone();
    // Both kinds are the urgency hint on X11; focus-in clears it. A window that has the focus
    // already has the user's attention, and would get no focus-in to clear the hint.
    if (gtk_window_is_active(state_->window.get())) return {};
    gtk_window_set_urgency_hint(state_->window.get(), TRUE);
    return {};
}

WindowGeometry ToplevelWindow::geometry() const {
    WindowGeometry geometry;
    const auto& normal = state_->normal;
    if (state_->gone) {
        geometry.visible = false;
        return geometry;
    }
    auto* widget = GTK_WIDGET(state_->window.get());
    geometry.has_position = is_x11(gtk_widget_get_display(widget));
    if (geometry.has_position) {
        geometry.x = normal.x;
        geometry.y = normal.y;
    }
    geometry.width = normal.width;
    geometry.height = normal.height;
    geometry.maximized = state_->window_state & GDK_WINDOW_STATE_MAXIMIZED;
    geometry.fullscreen = state_->window_state & GDK_WINDOW_STATE_FULLSCREEN;
    geometry.visible = state_->started ? gtk_widget_get_visible(widget) : !state_->start_hidden;
    geometry.decorated = gtk_window_get_decorated(state_->window.get());
    return geometry;
}

void ToplevelWindow::apply_geometry(const WindowGeometry& geometry) {
    if (state_->gone) return;
    auto* window = state_->window.get();
    if (geometry.width > 0 && geometry.height > 0) {
        gtk_window_resize(window, geometry.width, geometry.height);
        state_->normal.width = geometry.width;
        state_->normal.height = geometry.height;
    }
    if (geometry.has_position && is_x11(gtk_widget_get_display(GTK_WIDGET(window)))) {
        gtk_window_move(window, geometry.x, geometry.y);
        state_->normal.x = geometry.x;
        state_->normal.y = geometry.y;
    }
    gtk_window_set_decorated(window, geometry.decorated);
    if (geometry.maximized)
        gtk_window_maximize(window);
    else
        gtk_window_unmaximize(window);
    if (geometry.fullscreen)
        gtk_window_fullscreen(window);
    else
        gtk_window_unfullscreen(window);
    if (!state_->state_reported) {
        int asked = (geometry.maximized ? GDK_WINDOW_STATE_MAXIMIZED : 0) |
                    (geometry.fullscreen ? GDK_WINDOW_STATE_FULLSCREEN : 0);
        state_->window_state = GdkWindowState(asked);
    }
    if (!state_->started)
        state_->start_hidden = !geometry.visible;
    else
        gtk_widget_set_visible(GTK_WIDGET(window), geometry.visible);
}

std::vector<MonitorArea> ToplevelWindow::monitors() const {
    std::vector<MonitorArea> areas;
    GdkDisplay* display = state_->gone ? gdk_display_get_default()
                                       : gtk_widget_get_display(GTK_WIDGET(state_->window.get()));
    if (!display) return areas;
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        areas.push_back(MonitorArea{area.x, area.y, area.width, area.height});
    }
    return areas;
}

}  // namespace appshell::gtk
