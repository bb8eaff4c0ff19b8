#include "app_description.hpp"

#include <stdexcept>

#include <velto_start_page.hpp>

namespace velto_desktop {
namespace {

const unsigned char window_icon_rgba[4096] = {
#include "window_icon_rgba.inc"
};

appshell::Permission permission(std::string identifier, std::vector<std::string> allow, std::vector<std::string> deny) {
    appshell::Permission entry;
    entry.identifier = std::move(identifier);
    entry.commands_allow = std::move(allow);
    entry.commands_deny = std::move(deny);
    return entry;
}

appshell::Config make_config() {
    appshell::Config config;
    config.product_name = "Velto";
    config.version = "0.1.0";
    config.identifier = application_identifier;
    config.build.frontend_dist = "../shell";
    auto& bundle = config.bundle;
    bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    bundle.macos_minimum_system_version = "10.13";
    bundle.macos_hardened_runtime = true;
    bundle.dmg_window_width = 660;
    bundle.dmg_window_height = 400;
    bundle.dmg_app_x = 180;
    bundle.dmg_app_y = 170;
    bundle.dmg_applications_link_x = 480;
    bundle.dmg_applications_link_y = 170;
    bundle.rpm_release = "1";
    bundle.ios_minimum_system_version = "15.0";
    bundle.android_min_sdk_version = 24;
    appshell::Json schemes = appshell::Json::array({"velto"});
    appshell::Json desktop = {{"schemes", schemes}};
    appshell::Json deep_link = {{"desktop", desktop}};
    config.plugins = {{"deep-link", deep_link}};
    return config;
}

}  // namespace

appshell::PermissionManifest app_permission_manifest() {
    appshell::PermissionManifest manifest;
    for (auto entry : {permission("allow-notification-permission", {"notification_permission"}, {}),
                       permission("allow-notify", {"notify"}, {}),
                       permission("deny-notification-permission", {}, {"notification_permission"}),
                       permission("deny-notify", {}, {"notify"})})
        manifest.permissions.emplace(entry.identifier, entry);
    return manifest;
}

appshell::EmbeddedAssets make_embedded_assets() {
    appshell::EmbeddedAssets assets;
    assets.assets.emplace("/index.html", appshell::Asset{assets::index_html_br, assets::index_html_br_size, "text/html"});
    return assets;
}

appshell::Description build_app_context(appshell::EmbeddedAssets assets) {
    appshell::Description description;
    description.config = make_config();
    description.assets = std::move(assets);

    auto version = appshell::parse_semver(description.config.version);
    if (!version) throw std::runtime_error("the built-in version does not parse: " + version.error().message);
    description.package = {"Velto", *version, "", "Velto for macOS, Windows and Linux", "velto-desktop"};

    std::map<std::string, appshell::PermissionManifest, std::less<>> manifests;
    manifests.emplace(std::string(appshell::app_manifest_key), app_permission_manifest());
    // No capability is compiled in: set-up adds the only grant at run time.
    description.authority = appshell::RuntimeAuthority(std::move(manifests), {});

    description.default_window_icon = {window_icon_rgba, 32, 32};
    return description;
}

}  // namespace velto_desktop
