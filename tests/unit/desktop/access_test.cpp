/*
 * Checks which callers the bridge lets reach the program's two commands. Pages of the site or the
 * start page in window main get through. Other origins, other windows, a program whose set-up
 * never ran and messages without the exact bridge key are refused. Each test builds a fresh
 * Program, drives its headless backend and reads the answer's ok flag and value, together with the
 * notifications the program recorded.
 */
#include <gtest/gtest.h>

#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;
using testing::start_page;

TEST(Access, admits_the_start_page_and_the_site_in_window_main) {
    Program program;
    for (const char* page :
         {start_page, "https://velto.app/app", "https://velto.app:443/app?x#y", "https://user@velto.app/deep/path"}) {
        auto answer = program.headless.invoke("main", page, "notification_permission");
        EXPECT_TRUE(answer.ok) << page << ": " << answer.value;
        EXPECT_EQ(answer.value, "granted") << page;
    }
}

TEST(Access, refuses_other_origins_and_lookalikes) {
    Program program;
    for (const char* page : {"https://velto.app.evil/", "https://velto.app@evil.example/", "https://velto.app:8443/",
                             "http://velto.app/", "https://sub.velto.app/", "https://evil.example/velto.app/",
                             "appshell://elsewhere/index.html", "about:blank", "data:text/html,x"}) {
        auto answer = program.headless.invoke("main", page, "notify", {{"title", "t"}, {"body", "b"}});
        EXPECT_FALSE(answer.ok) << page;
    }
    // A refusal comes before the handler, so no notify call shows anything.
    EXPECT_TRUE(program.notifications.empty());
}

TEST(Access, refuses_a_call_without_the_bridge_key) {
    Program program;
    // The key the bridge expects at the head of each message in window main: key, newline, then a
    // JSON object with cmd and args.
    const std::string key = program.headless.invoke_key("main");
    const std::string call = R"({"cmd":"notification_permission","args":{}})";
    // Each message breaks that form: no key, an empty or wrong key, a key one character short or
    // long, no newline, a leading newline, text that is not JSON, an array, or an object without
    // cmd.
    for (const std::string& message :
         {call, "\n" + call, "00\n" + call, key.substr(1) + "\n" + call, key + "0\n" + call, key + call,
          "\n" + key + "\n" + call, key + "\nnot json", key + "\n[1]", key + "\n{\"args\":{}}"}) {
        auto answer = program.headless.page_message("main", "https://velto.app/app", message);
        EXPECT_FALSE(answer.ok) << message;
    }
    // The same call with the exact key and newline is accepted, so every refusal above comes from
    // the framing alone.
    EXPECT_TRUE(program.headless.page_message("main", "https://velto.app/app", key + "\n" + call).ok);
}

// Half of a surrogate pair (text cut inside an emoji) is what JSON.stringify writes as a lone
// escape; the call still arrives, with U+FFFD in its place, and whole pairs and escaped
// backslashes are read as they are.
TEST(Access, lone_surrogates_arrive_as_replacement_characters) {
    Program program;
    const std::string key = program.headless.invoke_key("main");
    auto answer = program.headless.page_message(
        "main", "https://velto.app/app",
        key + "\n" + R"({"cmd":"notify","args":{"title":"B\ud83d","body":"\udc00x\ud83d\ude00\\ud83d\ud83d\u0041"}})");
    ASSERT_TRUE(answer.ok) << answer.value;
    ASSERT_EQ(program.notifications.size(), 1u);
    EXPECT_EQ(program.notifications[0].title, "B\xEF\xBF\xBD");
    EXPECT_EQ(program.notifications[0].body,
              "\xEF\xBF\xBDx\xF0\x9F\x98\x80\\ud83d\xEF\xBF\xBD"
              "A");
}

TEST(Access, refuses_another_window_and_no_capability) {
    Program program;
    appshell::WindowSettings other;
    other.label = "other";
    other.url = "index.html";
    ASSERT_TRUE(program.app->create_window(other));
    // The site's grant does not cover window other, so the same site page is refused there.
    auto answer = program.headless.invoke("other", "https://velto.app/app", "notification_permission");
    EXPECT_FALSE(answer.ok);

    Program bare({}, testing::Stage::built);  // set-up never ran: no capability
    appshell::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    ASSERT_TRUE(bare.app->create_window(main));
    // Even the start page is refused here, so access comes from what set-up adds and not from the
    // page alone.
    EXPECT_FALSE(bare.headless.invoke("main", start_page, "notification_permission").ok);
    EXPECT_FALSE(bare.headless.invoke("main", "https://velto.app/app", "notify", {{"title", "t"}, {"body", "b"}}).ok);
}

}  // namespace
}  // namespace velto_desktop
