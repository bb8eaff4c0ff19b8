#pragma once
// The layer's own scheme ("appshell://app.invalid/<path>"), answered by the core's assets.

#include <webkit2/webkit2.h>

#include "appshell/backend.hpp"

namespace appshell::gtk {

// Registers the scheme on `context`, secure and CORS-enabled, served by `host` (which outlives
// the context). Main thread, before the first web view is made.
void register_asset_scheme(WebKitWebContext* context, backend::AppHost& host);

}  // namespace appshell::gtk
