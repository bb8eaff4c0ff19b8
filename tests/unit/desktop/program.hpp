#pragma once
// The program's set-up, handler and state on the headless backend, with an opener and a
// notification service that only record.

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
#include "commands.hpp"
#include "pending_sign_in.hpp"
#include "setup.hpp"

namespace velto_desktop::testing {

inline constexpr const char* start_page = "appshell://app.invalid/index.html";

// How far a Program gets before the test takes over.
enum class Stage {
    built,         // set-up has not run: no window
    started,       // set-up has run; window "main" shows the start page, which has not reached the site
    site_reached,  // and the start page has begun to load the site's app page
};

class Program {
public:
    explicit Program(std::vector<std::string> launch_arguments = {}, Stage stage = Stage::site_reached) {
        appshell::Builder builder;
        builder.plugin(appshell::plugins::deep_link(std::move(launch_arguments)))
            .plugin(appshell::plugins::opener([this](const std::string& url) {
                opened.push_back(url);
                if (on_open) on_open(url);
            }))
            .plugin(appshell::plugins::notification(
                {}, [this](const appshell::plugins::Notification& shown) { notifications.push_back(shown); }))
            .manage(PendingSignIn{})
            .invoke_handler(invoke_handler)
            .setup(setup)
            .backend(headless.factory());
        auto built = builder.build(build_app_context(make_embedded_assets()));
        if (!built) ADD_FAILURE() << built.error().message;
        app.emplace(std::move(*built));
        if (stage != Stage::built) {
            auto ready = headless.start(*app);
            if (!ready) ADD_FAILURE() << ready.error().message;
        }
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

    appshell::testing::Headless headless;
    std::vector<std::string> opened;
    std::function<void(const std::string&)> on_open;
    std::vector<appshell::plugins::Notification> notifications;
    std::optional<appshell::App> app;
};

}  // namespace velto_desktop::testing
