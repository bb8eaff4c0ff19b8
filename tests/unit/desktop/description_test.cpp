// The built-in description as the layer and the desktop use it: the identity that names the
// program's folders, socket and desktop entry, the scheme that entry claims, the grants of the
// program's manifest, and what is built in.

#include <pthread.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <appshell/assets.hpp>
#include <appshell/plugins/deep_link.hpp>
#include <appshell/plugins/single_instance.hpp>
#include <appshell/plugins/window_state.hpp>
#include <appshell/testing.hpp>
#include <weburl/url.hpp>

#include "app_description.hpp"
#include "program.hpp"
#include "startup.hpp"

namespace velto_desktop {
namespace {

namespace fs = std::filesystem;
using testing::Program;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The keys of the [Desktop Entry] group of a desktop entry file.
std::map<std::string, std::string> desktop_entry_keys(const fs::path& path) {
    // Only lines between the [Desktop Entry] header and the next header are kept, split at the
    // first =; a later duplicate key replaces an earlier one.
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (line.starts_with("[")) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        auto equals = line.find('=');
        if (in_group && equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

TEST(Description, desktop_entry_names_the_program_and_claims_the_scheme_it_takes) {
    Program program;
    const auto& config = program.app->config();
    auto entry = desktop_entry_keys(VELTO_DESKTOP_ENTRY);
    // An empty map means the file could not be read or has no [Desktop Entry] group.
    ASSERT_FALSE(entry.empty()) << VELTO_DESKTOP_ENTRY;

    // Notifications name their desktop entry by the identifier, and the window class is the
    // identifier: both find this file only if it is named after it.
    EXPECT_EQ(fs::path(VELTO_DESKTOP_ENTRY).filename(), config.identifier + ".desktop");
    EXPECT_EQ(entry["StartupWMClass"], config.identifier);
    EXPECT_EQ(entry["Icon"], config.identifier);
    EXPECT_EQ(entry["Name"], config.product_name);
    // The desktop hands a link over as the argument, where the deep-link plugin looks for it.
    EXPECT_EQ(entry["Exec"], std::string(VELTO_EXECUTABLE) + " %u");
    std::string handled;
    // One x-scheme-handler entry per scheme the deep-link plugin claims, each ending in a
    // semicolon; velto is the only one expected.
    for (const auto& scheme : program.app->state<appshell::plugins::DeepLink>().schemes())
        handled += "x-scheme-handler/" + scheme + ";";
    EXPECT_EQ(handled, "x-scheme-handler/velto;");
    EXPECT_EQ(entry["MimeType"], handled);

    // Software centres find the program through the same entry.
    EXPECT_NE(read_file(VELTO_METAINFO).find("<launchable type=\"desktop-id\">" + config.identifier + ".desktop<"),
              std::string::npos);
}

// XDG folders under a fresh temporary folder for one test, restored afterwards.
class ScratchFolders {
public:
    ScratchFolders() {
        char pattern[] = "/tmp/velto-description-XXXXXX";
        // mkdtemp replaces the X's in place; on failure root stays empty, which the test checks
        // first.
        if (::mkdtemp(pattern)) root = pattern;
        runtime = root / "runtime";
        // Keeps each variable's old value, or none when unset, so the destructor can restore or
        // unset it.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        fs::create_directories(runtime);
        // The runtime folder is open to its owner only, as XDG runtime directories are.
        fs::permissions(runtime, fs::perms::owner_all);
    }
    ~ScratchFolders() {
        // Restores the environment, then deletes the folders, ignoring any removal error.
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    // Not copyable, so the environment is restored and the folders removed only once.
    ScratchFolders(const ScratchFolders&) = delete;

    fs::path root;
    fs::path runtime;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Description, identifier_names_the_folders_and_the_hand_over_socket) {
    ScratchFolders folders;
    ASSERT_FALSE(folders.root.empty());
    appshell::plugins::SingleInstanceOptions options;
    // The single-instance plugin takes its runtime folder from options, while the other folders
    // come from the XDG variables set above.
    options.runtime_dir = folders.runtime;
    appshell::testing::Headless headless;
    auto app = appshell::Builder()
                   .plugin(appshell::plugins::single_instance(
                       [](appshell::App, std::vector<std::string>, std::string) {}, options))
                   .plugin(appshell::plugins::window_state({}))
                   .backend(headless.factory())
                   .build(build_app_context(make_embedded_assets()));
    ASSERT_TRUE(app) << app.error().message;
    headless.start(*app);

    // Where a second launch finds the running one.
    EXPECT_TRUE(fs::exists(folders.runtime / "app.velto.desktop.sock"));
    EXPECT_TRUE(fs::exists(folders.runtime / "app.velto.desktop.lock"));
    // Where the window is remembered: written when it closes.
    appshell::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    ASSERT_TRUE(app->create_window(main));
    // The window-state plugin writes its file when the window closes, under XDG_CONFIG_HOME and
    // the identifier.
    headless.close("main");
    EXPECT_TRUE(fs::exists(folders.root / "config" / "app.velto.desktop" / ".window-state.json"));
    // Where the web view keeps the site's data and its cache.
    EXPECT_EQ(app->data_dir(), folders.root / "data" / "app.velto.desktop");

    appshell::testing::shutdown(*app);
}

// One row of the grant table: the permissions a capability names and which of the two commands the
// site may then call.
struct GrantCase {
    const char* name;
    std::vector<std::string> permissions;  // of one capability for the site in window "main"; none: no capability
    bool notify, notification_permission;  // what the site's page may then call
};

class ManifestGrants : public ::testing::TestWithParam<GrantCase> {};

TEST_P(ManifestGrants, grant_only_what_a_capability_names) {
    const auto& grant = GetParam();
    auto description = build_app_context(make_embedded_assets());
    auto& authority = description.authority;
    // An empty list adds no capability at all, so nothing is granted.
    if (!grant.permissions.empty()) {
        appshell::Capability capability;
        capability.identifier = "site";
        capability.local = false;
        capability.remote_urls = {"https://velto.app/*"};
        capability.windows = {"main"};
        capability.permissions = grant.permissions;
        ASSERT_TRUE(authority.add_capability(capability));
    }
    auto page = *weburl::Url::parse("https://velto.app/app");
    appshell::Caller caller{"main", page, false};
    EXPECT_EQ(authority.resolve("notify", caller).has_value(), grant.notify);
    EXPECT_EQ(authority.resolve("notification_permission", caller).has_value(), grant.notification_permission);
    // A name that no permission of the manifest covers never resolves, whatever the capability
    // grants.
    EXPECT_FALSE(authority.resolve("unknown_command", caller));
}

INSTANTIATE_TEST_SUITE_P(
    Description, ManifestGrants,
    ::testing::Values(
        GrantCase{"no_capability", {}, false, false}, GrantCase{"notify_alone", {"allow-notify"}, true, false},
        GrantCase{"permission_alone", {"allow-notification-permission"}, false, true},
        GrantCase{"both", {"allow-notify", "allow-notification-permission"}, true, true},
        GrantCase{"a_denial_wins", {"allow-notify", "allow-notification-permission", "deny-notify"}, false, true},
        GrantCase{"denials_alone", {"deny-notify", "deny-notification-permission"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Description, refuses_a_capability_that_names_no_permission_of_the_manifest) {
    auto description = build_app_context(make_embedded_assets());
    // Each name is close to a permission of the manifest but not one of them, so add_capability
    // refuses the capability whole.
    for (const char* name : {"allow-open", "allow-notify-all", "allow_notify", "notify"}) {
        appshell::Capability capability;
        capability.identifier = "site";
        capability.remote_urls = {"https://velto.app/*"};
        capability.windows = {"main"};
        capability.permissions = {name};
        EXPECT_FALSE(description.authority.add_capability(capability)) << name;
    }
    // Refused capabilities are not stored, so the list stays empty.
    EXPECT_TRUE(description.authority.capabilities().empty());
}

TEST(Description, window_gets_the_built_in_icon_and_the_start_page_is_the_only_content) {
    Program program;
    auto window = program.headless.window("main");
    ASSERT_TRUE(window);
    const auto& config = window->config;
    // The icon is 32 by 32 RGBA, four bytes per pixel with alpha last.
    ASSERT_NE(config.icon_rgba, nullptr);
    EXPECT_EQ(config.icon_width, 32);
    EXPECT_EQ(config.icon_height, 32);
    // Alpha of pixel (x, y) in rows of 32 pixels: for (16, 16) the index is (16*32+16)*4+3 = 2115.
    auto alpha = [&](int x, int y) { return config.icon_rgba[(y * 32 + x) * 4 + 3]; };
    // The corners lie outside the rounded square: transparent; its middle is not.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);

    auto description = build_app_context(make_embedded_assets());
    auto page = appshell::load_asset(description.assets, "/index.html");
    ASSERT_TRUE(page);
    // The start page holds both the loading text and the text shown when the site cannot be
    // reached.
    EXPECT_NE(page->find("Opening Velto\u2026"), std::string::npos);
    EXPECT_NE(page->find("Can\u2019t reach Velto"), std::string::npos);
    // Exactly one asset, found only by the absolute path /index.html.
    EXPECT_EQ(description.assets.assets.size(), 1u);
    EXPECT_FALSE(appshell::load_asset(description.assets, "/other.html"));
    EXPECT_FALSE(appshell::load_asset(description.assets, "index.html"));
}

// Called from a thread whose stack is 64 KiB: the description is built all the same, on a thread
// of its own with the 8 MiB stack, which the caller waits for.
TEST(Description, is_built_on_a_thread_of_its_own_with_an_8_mib_stack_whatever_the_caller) {
    // Written by the calling thread and by the build callback it runs, then read here after the
    // join.
    struct Job {
        pthread_t caller{};
        std::optional<pthread_t> builder;
        std::size_t builder_stack = 0;
        std::optional<appshell::Description> description;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The calling thread gets a 64 KiB stack, far below the builder's 8 MiB.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    pthread_t caller;
    // A captureless lambda converts to the plain function pointer pthread_create needs; job is
    // passed as its void pointer.
    ASSERT_EQ(pthread_create(
                  &caller, &attributes,
                  [](void* argument) -> void* {
                      auto& job = *static_cast<Job*>(argument);
                      job.caller = pthread_self();
                      job.description = build_description_on_thread(
                          make_embedded_assets(), [&job](appshell::EmbeddedAssets assets) {
                              job.builder = pthread_self();
                              pthread_attr_t own;
                              // pthread_getattr_np, a GNU extension, reports the running thread's
                              // actual attributes, including its stack size.
                              if (pthread_getattr_np(pthread_self(), &own) == 0) {
                                  pthread_attr_getstacksize(&own, &job.builder_stack);
                                  pthread_attr_destroy(&own);
                              }
                              return build_app_context(std::move(assets));
                          });
                      return nullptr;
                  },
                  &job),
              0);
    pthread_attr_destroy(&attributes);
    // After the join, job holds everything both threads wrote.
    pthread_join(caller, nullptr);

    ASSERT_TRUE(job.builder);
    EXPECT_FALSE(pthread_equal(*job.builder, job.caller));
    EXPECT_EQ(job.builder_stack, 8u * 1024 * 1024);
    ASSERT_TRUE(job.description);
    EXPECT_EQ(job.description->config.identifier, "app.velto.desktop");
    // Building on a thread of its own gives the same plugin configuration as building directly on
    // this thread.
    EXPECT_EQ(job.description->config.plugins, build_app_context(make_embedded_assets()).config.plugins);
}

TEST(Description, that_fails_on_its_thread_stops_the_program) {
    // A builder that throws ends the process with code 101 and this message instead of returning.
    EXPECT_EXIT(build_description_on_thread(make_embedded_assets(),
                                            [](appshell::EmbeddedAssets) -> appshell::Description {
                                                throw std::runtime_error("no description");
                                            }),
                ::testing::ExitedWithCode(101), "the application description failed while it was being created");
}

}  // namespace
}  // namespace velto_desktop
