#pragma once
// The program as start-up assembles it, on the headless backend, with an opener and a notification
// service that only record, and a runtime folder and window-state file of the test's own.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <appshell/plugins/deep_link.hpp>
#include <appshell/plugins/notification.hpp>
#include <appshell/plugins/opener.hpp>
#include <appshell/testing.hpp>

#include "app_description.hpp"
#include "pending_sign_in.hpp"
#include "startup.hpp"

namespace velto_desktop::testing {

inline constexpr const char* start_page = "appshell://app.invalid/index.html";

// How far a Program gets before the test takes over.
enum class Stage {
    built,         // set-up has not run: no window
    started,       // set-up has run; window "main" shows the start page, which has not reached the site
    site_reached,  // and the start page has begun to load the site's app page
};

// A folder of the test's own, 0700 like a runtime folder, removed with what is in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class Program {
public:
    explicit Program(std::vector<std::string> launch_arguments = {}, Stage stage = Stage::site_reached) {
        Seams seams;
        seams.backend = headless.factory();
        seams.launcher = [this](const std::string& url) {
            opened.push_back(url);
            if (on_open) on_open(url);
        };
        seams.notifications = [this](const appshell::plugins::Notification& shown) { notifications.push_back(shown); };
        seams.arguments = std::move(launch_arguments);
        seams.runtime_dir = folder.path();
        seams.window_state_file = folder.path() / "window-state.json";
        auto built = make_builder(std::move(seams)).build(build_app_context(make_embedded_assets()));
        if (!built) ADD_FAILURE() << built.error().message;
        app.emplace(std::move(*built));
        if (stage != Stage::built) headless.start(*app);
        if (stage == Stage::site_reached) reach_site();
    }
    // The start page shows, and the site answers its probe: it begins to load the app page.
    void reach_site() {
        headless.load_committed("main", start_page);
        headless.load_started("main");
        headless.run_posted();
    }
    ~Program() {
        if (app) appshell::testing::shutdown(*app);
    }
    Program(const Program&) = delete;

    PendingSignIn& pending() { return app->state<PendingSignIn>(); }
    void emit_links(const std::string& payload) { app->emit(appshell::plugins::new_url_event, payload); }

    TemporaryFolder folder;
    appshell::testing::Headless headless;
    std::vector<std::string> opened;
    std::function<void(const std::string&)> on_open;
    std::vector<appshell::plugins::Notification> notifications;
    std::optional<appshell::App> app;
};

}  // namespace velto_desktop::testing
