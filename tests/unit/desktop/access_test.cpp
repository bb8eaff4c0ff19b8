#include <gtest/gtest.h>

#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;
using testing::start_page;

TEST(Access, admits_the_start_page_and_the_site_in_window_main) {
    Program program;
    for (const char* page : {start_page, "https://velto.app/app", "https://velto.app:443/app?x#y",
                             "https://user@velto.app/deep/path"}) {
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
    EXPECT_TRUE(program.notifications.empty());
}

TEST(Access, refuses_a_call_without_the_bridge_key) {
    Program program;
    for (const char* message : {R"({"cmd":"notification_permission","args":{}})",
                                R"({"cmd":"notification_permission","args":{},"key":"00"})",
                                R"({"cmd":"notification_permission","args":{},"key":17})", "not json", "[1]"}) {
        auto answer = program.headless.page_message("main", "https://velto.app/app", message);
        EXPECT_FALSE(answer.ok) << message;
    }
}

TEST(Access, refuses_another_window_and_no_capability) {
    Program program;
    appshell::WindowSettings other;
    other.label = "other";
    other.url = "index.html";
    ASSERT_TRUE(program.app->create_window(other));
    auto answer = program.headless.invoke("other", "https://velto.app/app", "notification_permission");
    EXPECT_FALSE(answer.ok);

    Program bare({}, testing::Stage::built);  // set-up never ran: no capability
    appshell::WindowSettings main;
    main.label = "main";
    main.url = "index.html";
    ASSERT_TRUE(bare.app->create_window(main));
    EXPECT_FALSE(bare.headless.invoke("main", start_page, "notification_permission").ok);
    EXPECT_FALSE(bare.headless.invoke("main", "https://velto.app/app", "notify", {{"title", "t"}, {"body", "b"}}).ok);
}

}  // namespace
}  // namespace velto_desktop
