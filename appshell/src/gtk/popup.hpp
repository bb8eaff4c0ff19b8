#pragma once
// A window of the web view's own, for a new window the host allowed.

#include <webkit2/webkit2.h>

namespace appshell::gtk {

// Opens `uri` in a plain window with a web view of its own in `context` (so it shares the
// cookies), with no layer script and no message handler, and no opener. Not a related view of the
// page's: a related view shares its opener's user content manager, so it would run the layer's
// scripts, learn the invoke key and reach the program under the main window's URI.
// It closes when the person closes it. Main thread.
void open_popup(WebKitWebContext* context, const char* uri);

}  // namespace appshell::gtk
