/*
 * Builds the app's fixed description: a config naming the product and identifier and giving the
 * deep-link plugin its one scheme, a permission manifest of four allow and deny entries for two
 * commands, the compressed start page as the only embedded asset, and a 32 by 32 window icon.
 * build_app_context puts these together, and its authority starts from the manifest alone.
 */
#include "app_description.hpp"

#include <velto_built_in.hpp>
#include <velto_start_page.hpp>

namespace velto_desktop {
namespace {

// 32 by 32 pixels at four bytes each is 4096 bytes, which matches the icon size given below.
const unsigned char window_icon_rgba[4096] = {
#include "window_icon_rgba.inc"
};

appshell::Config make_config() {
    appshell::Config config;
    config.product_name = built_in::product_name;
    config.identifier = built_in::identifier;
    // Where the deep-link plugin reads the schemes it takes: {"deep-link":{"desktop":{"schemes":[...]}}}.
    appshell::Json schemes = appshell::Json::array({std::string(built_in::link_scheme)});
    appshell::Json desktop = {{"schemes", schemes}};
    appshell::Json deep_link = {{"desktop", desktop}};
    config.plugins = {{"deep-link", deep_link}};
    return config;
}

}  // namespace

appshell::PermissionManifest app_permission_manifest() {
    appshell::PermissionManifest manifest;
    // By shape, the two allow entries put their command in the first list and the two deny entries
    // in the second. emplace keys each entry by its identifier.
    for (auto entry : {appshell::Permission{"allow-notification-permission", {"notification_permission"}, {}},
                       appshell::Permission{"allow-notify", {"notify"}, {}},
                       appshell::Permission{"deny-notification-permission", {}, {"notification_permission"}},
                       appshell::Permission{"deny-notify", {}, {"notify"}}})
        manifest.permissions.emplace(entry.identifier, entry);
    return manifest;
}

appshell::EmbeddedAssets make_embedded_assets() {
    appshell::EmbeddedAssets assets;
    // Held as the compressed bytes and their size, under the path "/index.html".
    assets.assets.emplace("/index.html", appshell::Asset{assets::index_html_br, assets::index_html_br_size});
    return assets;
}

appshell::Description build_app_context(appshell::EmbeddedAssets assets) {
    appshell::Description description;
    description.config = make_config();
    description.assets = std::move(assets);

    // No capability is compiled in: set-up adds the only grant at run time.
    description.authority = appshell::RuntimeAuthority(app_permission_manifest());

    // The width and height must agree with the 4096 bytes of window_icon_rgba.
    description.default_window_icon = {window_icon_rgba, 32, 32};
    return description;
}

}  // namespace velto_desktop
