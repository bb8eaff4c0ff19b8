#include <gtest/gtest.h>

#include <appshell/assets.hpp>

#include "app_description.hpp"
#include "startup.hpp"

namespace velto_desktop {
namespace {

TEST(Description, carries_the_identity_and_package_information) {
    auto description = build_app_context(make_embedded_assets());
    const auto& config = description.config;
    EXPECT_EQ(config.product_name, "Velto");
    EXPECT_EQ(config.version, "0.1.0");
    EXPECT_EQ(config.identifier, "app.velto.desktop");
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_EQ(config.build.frontend_dist, "../shell");
    EXPECT_FALSE(config.build.dev_url);
    EXPECT_EQ(config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png", "icons/icon.icns",
                                                             "icons/icon.ico"}));
    EXPECT_EQ(config.bundle.rpm_release, "1");
    EXPECT_TRUE(config.app.windows.empty());
    EXPECT_TRUE(config.app.capabilities.empty());
    EXPECT_FALSE(config.app.csp);
    EXPECT_FALSE(config.app.with_global_script_interface);

    const auto& package = description.package;
    EXPECT_EQ(package.name, "Velto");
    EXPECT_EQ(package.version, (appshell::SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(package.version, *appshell::parse_semver(config.version));
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Velto for macOS, Windows and Linux");
    EXPECT_EQ(package.crate_name, "velto-desktop");
    EXPECT_TRUE(description.plugin_global_scripts.empty());
}

TEST(Description, plugin_configuration_names_only_the_link_scheme) {
    auto description = build_app_context(make_embedded_assets());
    EXPECT_EQ(description.config.plugins, appshell::Json::parse(R"({"deep-link":{"desktop":{"schemes":["velto"]}}})"));
}

TEST(Description, permission_manifest_has_exactly_the_four_permissions) {
    auto description = build_app_context(make_embedded_assets());
    const auto& manifests = description.authority.manifests();
    ASSERT_TRUE(manifests.contains(appshell::app_manifest_key));
    const auto& manifest = manifests.find(appshell::app_manifest_key)->second;
    EXPECT_FALSE(manifest.default_permission);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    ASSERT_EQ(manifest.permissions.size(), 4u);
    struct Expected {
        const char* id;
        std::vector<std::string> allow, deny;
    };
    for (const auto& expected : {Expected{"allow-notify", {"notify"}, {}},
                                 Expected{"allow-notification-permission", {"notification_permission"}, {}},
                                 Expected{"deny-notify", {}, {"notify"}},
                                 Expected{"deny-notification-permission", {}, {"notification_permission"}}}) {
        auto found = manifest.permissions.find(expected.id);
        ASSERT_NE(found, manifest.permissions.end()) << expected.id;
        EXPECT_EQ(found->second.commands_allow, expected.allow) << expected.id;
        EXPECT_EQ(found->second.commands_deny, expected.deny) << expected.id;
        EXPECT_FALSE(found->second.description);
        EXPECT_FALSE(found->second.platforms);
    }
    EXPECT_TRUE(description.authority.capabilities().empty());
}

TEST(Description, icon_and_start_page_are_built_in) {
    auto description = build_app_context(make_embedded_assets());
    EXPECT_EQ(description.default_window_icon.width, 32);
    EXPECT_EQ(description.default_window_icon.height, 32);
    ASSERT_NE(description.default_window_icon.rgba, nullptr);
    // The corners lie outside the rounded square: transparent.
    EXPECT_EQ(description.default_window_icon.rgba[3], 0);
    EXPECT_EQ(description.default_window_icon.rgba[4095], 0);

    ASSERT_EQ(description.assets.assets.size(), 1u);
    EXPECT_TRUE(description.assets.csp_hashes_all.empty());
    EXPECT_TRUE(description.assets.csp_hashes_per_html.empty());
    auto page = appshell::load_asset(description.assets, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("Opening Velto\u2026"), std::string::npos);
    EXPECT_NE(page->find("Can\u2019t reach Velto"), std::string::npos);
    EXPECT_FALSE(appshell::load_asset(description.assets, "/other.html"));
    EXPECT_FALSE(appshell::load_asset(description.assets, "index.html"));
}

TEST(Description, is_built_on_a_thread_of_its_own) {
    auto description = build_description_on_thread(make_embedded_assets());
    EXPECT_EQ(description.config.identifier, "app.velto.desktop");
}

}  // namespace
}  // namespace velto_desktop
