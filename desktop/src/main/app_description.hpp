#pragma once
// The program's built-in description of itself.

#include <appshell/description.hpp>

namespace velto_desktop {

// The complete description, from constants compiled in from desktop/description.json; reads no
// file, setting or environment. Any thread.
appshell::Description build_app_context(appshell::EmbeddedAssets assets);

// The embedded content: the start page under "/index.html", nothing else.
appshell::EmbeddedAssets make_embedded_assets();

// The program's own permission manifest: allow-/deny- for each of its two commands.
appshell::PermissionManifest app_permission_manifest();

}  // namespace velto_desktop
