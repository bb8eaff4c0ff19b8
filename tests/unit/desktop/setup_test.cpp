/*
 * Tests what set-up does to a Program on the headless backend: the main window's settings and init
 * scripts, and the single capability granted to the site. It also tests how launch and handed-over
 * links wait until the start page reaches the site, then become navigations of window main. The
 * headless backend logs each window operation as a "label: action" string. Tests clear that log
 * and replay load events (load_started, load_committed, run_posted) to move the start page along.
 * A failed window creation is checked both at the set-up hook and through appshell::run.
 */
#include <gtest/gtest.h>

#include "program.hpp"
#include "setup.hpp"
#include "site.hpp"

namespace velto_desktop {
namespace {

using testing::Program;
using testing::start_page;

TEST(Setup, creates_window_main_on_the_start_page) {
    Program program;
    auto window = program.headless.window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(program.headless.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(window->config.url, start_page);
    EXPECT_EQ(window->config.title, "Velto");
    EXPECT_EQ(window->config.inner_size.width, 1280);
    EXPECT_EQ(window->config.inner_size.height, 820);
    ASSERT_TRUE(window->config.min_inner_size);
    EXPECT_EQ(window->config.min_inner_size->width, 940);
    EXPECT_EQ(window->config.min_inner_size->height, 600);
    EXPECT_EQ(window->config.icon_width, 32);
    // The app keeps its own handle to main as well as the backend's record of it.
    ASSERT_TRUE(program.app->window("main"));
}

TEST(Setup, scripts_run_shim_then_site_url_and_none_holds_the_invoke_key) {
    Program program;
    auto window = program.headless.window("main");
    ASSERT_TRUE(window);
    const auto& scripts = window->config.init_scripts;
    // Exactly two scripts: first the shim that defines VeltoNotification and the desktop flag,
    // then the one that sets the site URL.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[0].find("class VeltoNotification"), std::string::npos);
    EXPECT_NE(scripts[0].find("window.__VELTO_DESKTOP__ = true"), std::string::npos);
    EXPECT_EQ(scripts[1], "window.__VELTO_URL__ = \"https://velto.app\";");
    // The key goes to the backend's own bridge alone, never into a script a page could read.
    const auto key = program.headless.invoke_key("main");
    EXPECT_EQ(window->config.invoke_key, key);
    // The key is 64 characters long; searching every script for it confirms that none of them
    // embeds it.
    EXPECT_EQ(key.size(), 64u);
    for (const auto& script : scripts) EXPECT_EQ(script.find(key), std::string::npos);
}

TEST(Setup, grants_the_site_its_two_commands) {
    Program program;
    auto capabilities = program.app->authority().capabilities();
    ASSERT_EQ(capabilities.size(), 1u);
    const auto& site = capabilities.front();
    EXPECT_EQ(site.identifier, "velto-site");
    EXPECT_TRUE(site.local);
    EXPECT_EQ(site.remote_urls, std::vector<std::string>{"https://velto.app/*"});
    EXPECT_EQ(site.windows, std::vector<std::string>{"main"});
    EXPECT_EQ(site.permissions, (std::vector<std::string>{"allow-notify", "allow-notification-permission"}));
}

// Collects the targets of main's navigations from the operation log; 15 is the length of the
// prefix "main: navigate " with its trailing space.
std::vector<std::string> navigations(const Program& program) {
    std::vector<std::string> out;
    for (const auto& operation : program.headless.operations())
        if (operation.starts_with("main: navigate ")) out.push_back(operation.substr(15));
    return out;
}

// The three operations, in this order, that bring window main to the front.
const std::vector<std::string> forward = {"main: unminimize", "main: show", "main: set_focus"};

TEST(Setup, launch_links_open_their_pages_once_the_start_page_has_found_the_site) {
    Program program({"--flag", "velto://invite/first", "velto://invite/second", "https://velto.app/x"},
                    testing::Stage::started);
    // Set-up has brought the window forward for them, once, and opened nothing yet: the start page
    // has still to find the site.
    auto operations = program.headless.operations();
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()), forward);
    EXPECT_TRUE(navigations(program).empty());

    // The start page's own load, and the start page probing (offline, retrying): nothing opens.
    program.headless.clear_operations();
    // Neither the start page's own load nor its commit counts as reaching the site.
    program.headless.load_started("main");
    program.headless.load_committed("main", start_page);
    program.headless.run_posted();
    EXPECT_TRUE(program.headless.operations().empty());

    // The site answered: the start page begins to load it, and the pages open instead, in order.
    program.headless.load_started("main");
    program.headless.run_posted();
    EXPECT_EQ(program.headless.operations(),
              (std::vector<std::string>{"main: navigate https://velto.app/invite/first",
                                        "main: navigate https://velto.app/invite/second"}));
    // Once drained, the queue stays empty: a later site commit and load open nothing again.
    program.headless.clear_operations();
    program.headless.load_committed("main", "https://velto.app/invite/second");
    program.headless.load_started("main");
    program.headless.run_posted();
    EXPECT_TRUE(program.headless.operations().empty());
}

TEST(Setup, a_page_that_commits_in_place_of_the_start_page_lets_the_links_open_too) {
    Program program({"velto://invite/abc"}, testing::Stage::started);
    program.headless.clear_operations();
    // A site page that commits directly, with no load_started, also releases the waiting links.
    program.headless.load_committed("main", "https://velto.app/app");
    program.headless.run_posted();
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/invite/abc"});
}

TEST(Setup, links_wait_again_whenever_the_start_page_is_shown_anew) {
    Program program;
    program.headless.load_committed("main", "https://velto.app/app");
    // Going back to the start page puts links on hold again until the next load starts from it.
    program.headless.load_committed("main", start_page);
    program.headless.run_posted();
    program.headless.clear_operations();
    program.emit_links(R"(["velto://invite/later"])");
    EXPECT_TRUE(navigations(program).empty());
    program.headless.load_started("main");
    program.headless.run_posted();
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/invite/later"});
}

TEST(Setup, links_handed_over_while_the_site_is_not_reached_wait_behind_the_launch_links) {
    Program program({"velto://invite/launch"}, testing::Stage::started);
    program.headless.clear_operations();
    program.emit_links(R"(["velto://invite/handed-over"])");
    // The hand-over brings the window forward at once; its page waits.
    EXPECT_EQ(program.headless.operations(), forward);
    program.emit_links(R"(["velto://settings"])");
    program.headless.clear_operations();

    // The queue drains in arrival order, the launch link before the handed-over one.
    program.reach_site();
    EXPECT_EQ(navigations(program),
              (std::vector<std::string>{"https://velto.app/invite/launch", "https://velto.app/invite/handed-over"}));
    // From now on a link opens its page at once.
    program.headless.clear_operations();
    program.emit_links(R"(["velto://invite/later"])");
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/invite/later"});
}

TEST(Setup, a_return_link_at_launch_finds_no_pending_state_and_does_nothing) {
    // The return link brings nothing forward, so only main: start is logged. With no sign-in
    // pending, reaching the site then navigates nowhere.
    Program program({"velto://auth?token=T&state=S"}, testing::Stage::started);
    auto operations = program.headless.operations();
    EXPECT_EQ(operations, std::vector<std::string>{"main: start"});
    program.reach_site();
    EXPECT_TRUE(navigations(program).empty());
}

TEST(Setup, a_window_that_cannot_be_created_fails_set_up_and_subscribes_nothing) {
    // Stage built stops before set-up, so the test can make window creation fail and then call the
    // hook itself.
    Program program({"velto://invite/abc"}, testing::Stage::built);
    program.headless.fail_operation("create_window");
    // The hook itself, as the event loop calls it once it is ready (which then stops the program).
    auto ready = setup(*program.app);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message, "cannot create the window");
    // After the failed set-up an emitted link logs no operation, so no link handler was left
    // subscribed.
    program.emit_links(R"(["velto://invite/abc"])");
    EXPECT_TRUE(program.headless.operations().empty());
}

TEST(Setup, a_failed_set_up_stops_with_the_layer_message) {
    // EXPECT_EXIT runs the block in a child process and matches the message as a regular
    // expression against its standard error; the failed set-up ends the process with code 101.
    EXPECT_EXIT(
        {
            Program program({}, testing::Stage::built);
            program.headless.fail_operation("create_window");
            appshell::run(*program.app);
        },
        ::testing::ExitedWithCode(101), "failed to set up the application: cannot create the window");
}

}  // namespace
}  // namespace velto_desktop
