#pragma once
// The toolkit versions this backend is written against, and the places where they differ.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

// Script message handlers with a reply (the page's promise) came with WebKitGTK 2.40; so did
// webkit_navigation_action_get_frame_name and the response's main-frame flag used here.
#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "the GTK backend needs WebKitGTK 2.40 or later (webkit2gtk-4.1)"
#endif

namespace appshell::gtk {

// The 4.1 API keeps web data in a WebKitWebsiteDataManager given to the WebKitWebContext; the
// WebKitNetworkSession of the 6.0 API (GTK 4) does not exist here.
inline WebKitCookieManager* cookie_manager_of(WebKitWebContext* context) {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

// Window positions, raising and the urgency hint have their X11 meaning only on X11; Wayland
// reports no positions at all.
inline bool is_x11(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    return display && GDK_IS_X11_DISPLAY(display);
#else
    (void)display;
    return false;
#endif
}

}  // namespace appshell::gtk
