#pragma once
// The application description: everything the program carries about itself, built once at start.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "appshell/acl.hpp"
#include "appshell/assets.hpp"
#include "appshell/json.hpp"
#include "appshell/semver.hpp"

namespace appshell {

struct BuildConfig {
    std::string frontend_dist;                  // directory of finished front-end files
    std::optional<std::string> dev_url;
    std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::string macos_minimum_system_version;
    bool macos_hardened_runtime = false;
    int dmg_window_width = 0, dmg_window_height = 0;
    int dmg_app_x = 0, dmg_app_y = 0;
    int dmg_applications_link_x = 0, dmg_applications_link_y = 0;
    std::string rpm_release;
    std::string ios_minimum_system_version;
    int android_min_sdk_version = 0;
    std::optional<int> android_version_code;
    bool android_auto_increment_version_code = false;
};

// Entries of the application section; all default to empty or off.
struct AppConfig {
    std::vector<Json> windows;
    std::optional<std::string> csp, dev_csp;
    std::vector<Capability> capabilities;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool freeze_prototype = false;
    bool with_global_script_interface = false;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;                     // reverse-domain; names folders and the hand-over socket
    std::optional<std::string> main_binary_name;
    BuildConfig build;
    BundleConfig bundle;
    AppConfig app;
    Json plugins = Json::object();              // one section per plugin, keyed by plugin name
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;                     // the package name
};

// A window icon: raw RGBA pixels (not premultiplied, rows top to bottom) in constant data.
struct Icon {
    const unsigned char* rgba = nullptr;
    int width = 0, height = 0;
};

struct Description {
    Config config;
    PackageInfo package;
    EmbeddedAssets assets;
    Icon default_window_icon;
    RuntimeAuthority authority;
    std::vector<std::string> plugin_global_scripts;
};

}  // namespace appshell
