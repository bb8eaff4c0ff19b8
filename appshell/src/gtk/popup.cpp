#include "popup.hpp"

#include <gtk/gtk.h>

#include "gobject_ptr.hpp"

namespace appshell::gtk {
namespace {

constexpr int default_width = 900, default_height = 700;

void on_notify_title(WebKitWebView* view, GParamSpec*, gpointer window) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

}  // namespace

void open_popup(WebKitWebContext* context, const char* uri) {
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content.get(), "settings", settings.get(), nullptr));
    // GTK owns the toplevel until it is destroyed, and the window owns the (floating) view; both
    // go when the person closes it. The handler goes with whichever object dies first.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), default_width, default_height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect_object(view, "notify::title", G_CALLBACK(on_notify_title), window, GConnectFlags(0));
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
}

}  // namespace appshell::gtk
