#pragma once
// Camera, microphone and other capture requests of a page, and the layer's own prompt for them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "appshell/backend.hpp"

namespace appshell::gtk {

// Decides one permission request of `view`. A user-media request is split into questions for the
// host (microphone, then camera; screen capture and anything else as MediaKind::other); a
// device-info request (the names of enumerateDevices) asks microphone, then camera. Granted when
// every answer grants, denied when one denies, otherwise the prompt on `parent` decides, later.
// Every other kind of request is denied. The request is always taken. Main thread.
void decide_permission(WebKitWebView* view, WebKitPermissionRequest* request, GtkWindow* parent,
                       backend::WindowHost& host);

}  // namespace appshell::gtk
