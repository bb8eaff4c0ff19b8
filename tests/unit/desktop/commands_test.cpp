#include <gtest/gtest.h>

#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

constexpr const char* site_page = "https://velto.app/app";

TEST(Notify, shows_the_texts_and_asks_for_attention) {
    Program program;
    program.headless.clear_operations();
    auto first = program.headless.invoke("main", site_page, "notify", {{"title", "Hello"}, {"body", "World"}, {"x", 1}});
    auto second = program.headless.invoke("main", testing::start_page, "notify", {{"title", ""}, {"body", ""}});
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.value.is_null());
    EXPECT_TRUE(second.ok);
    ASSERT_EQ(program.notifications.size(), 2u);
    EXPECT_EQ(program.notifications[0].title, "Hello");
    EXPECT_EQ(program.notifications[0].body, "World");
    EXPECT_EQ(program.notifications[1].title, "");
    EXPECT_EQ(program.notifications[1].body, "");
    EXPECT_EQ(program.headless.operations(), (std::vector<std::string>{"main: request_user_attention informational",
                                                                       "main: request_user_attention informational"}));
}

TEST(Notify, rejects_arguments_that_are_not_texts) {
    struct Case {
        appshell::Json args;
        const char* names;
    };
    for (const auto& [args, names] : std::vector<Case>{
             {{{"title", 5}, {"body", "b"}}, "`title`"},
             {{{"body", "b"}}, "`title`"},
             {{{"title", "t"}}, "`body`"},
             {{{"title", "t"}, {"body", nullptr}}, "`body`"},
             {appshell::Json::array(), "`title`"},
         }) {
        Program program;
        program.headless.clear_operations();
        auto answer = program.headless.invoke("main", site_page, "notify", args);
        EXPECT_FALSE(answer.ok) << args;
        std::string message = answer.value.get<std::string>();
        EXPECT_NE(message.find(names), std::string::npos) << message;
        EXPECT_NE(message.find("`notify`"), std::string::npos) << message;
        EXPECT_TRUE(program.notifications.empty());
        EXPECT_TRUE(program.headless.operations().empty());
    }
}

TEST(NotificationPermission, is_always_granted) {
    Program program;
    for (const auto& args : {appshell::Json::object(), appshell::Json{{"anything", true}}}) {
        auto answer = program.headless.invoke("main", site_page, "notification_permission", args);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, "granted");
    }
}

TEST(Dispatch, other_names_are_not_found) {
    Program program;
    for (const char* name : {"Notify", "notify ", "notification_Permission", "notify_", "", "plugin:notification|notify",
                             "plugin:nope|x"}) {
        auto answer = program.headless.invoke("main", site_page, name, {{"title", "t"}, {"body", "b"}});
        EXPECT_FALSE(answer.ok) << name;
    }
    auto unknown = program.headless.invoke("main", site_page, "Notify");
    EXPECT_NE(unknown.value.get<std::string>().find("not"), std::string::npos);
    EXPECT_TRUE(program.notifications.empty());
}

}  // namespace
}  // namespace velto_desktop
