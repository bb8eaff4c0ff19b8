#pragma once
// The application description: what the layer reads of the program it runs, handed over once when
// the application is built and owned by the layer from then on.

#include <string>

#include "appshell/acl.hpp"
#include "appshell/assets.hpp"
#include "appshell/json.hpp"

namespace appshell {

struct Config {
    // The application's name for the user: notifications are shown on its behalf under it.
    std::string product_name;
    // Reverse-domain. It names the per-application folders ($XDG_CONFIG_HOME/<identifier>, and the
    // same under the data and cache folders), the hand-over socket and lock in the runtime folder,
    // the program name (so the window class) and the desktop entry that notifications name.
    std::string identifier;
    Json plugins = Json::object();  // one section per plugin, keyed by plugin name
};

// A window icon: raw RGBA pixels (not premultiplied, rows top to bottom) in constant data.
struct Icon {
    const unsigned char* rgba = nullptr;
    int width = 0, height = 0;
};

struct Description {
    Config config;
    EmbeddedAssets assets;
    Icon default_window_icon;
    RuntimeAuthority authority;
};

}  // namespace appshell
