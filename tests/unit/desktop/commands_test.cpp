/*
 * Tests the program's two commands, notify and notification_permission, through the headless
 * backend: what notify records and which window operations it causes, how arguments of the wrong
 * kind are refused, and how other names are answered. Unchecked rebuilds the app with a manifest
 * that allows every name in other_names as well, so those names reach the invoke handler and show
 * its own answer. The Dispatch tests set this against the real Program, whose access check refuses
 * the same names before the handler and names the window and origin in its message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_description.hpp"
#include "commands.hpp"
#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

// A page of the site, which the default Program's capability admits for window main.
constexpr const char* site_page = "https://velto.app/app";

TEST(Notify, shows_the_texts_and_asks_for_attention) {
    Program program;
    // Drops the operations of set-up so that only those of the two calls are compared below.
    program.headless.clear_operations();
    // The extra key x is ignored; the second call, with empty texts from the start page, still
    // shows a notification.
    auto first = program.headless.invoke("main", site_page, "notify",
                                         {{"title", "Hello"}, {"body", "World"}, {"x", 1}});
    auto second = program.headless.invoke("main", testing::start_page, "notify", {{"title", ""}, {"body", ""}});
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.value.is_null());
    EXPECT_TRUE(second.ok);
    ASSERT_EQ(program.notifications.size(), 2u);
    EXPECT_EQ(program.notifications[0].title, "Hello");
    EXPECT_EQ(program.notifications[0].body, "World");
    EXPECT_EQ(program.notifications[1].title, "");
    EXPECT_EQ(program.notifications[1].body, "");
    // Each shown notification asks window main for informational attention exactly once.
    EXPECT_EQ(program.headless.operations(), (std::vector<std::string>{"main: request_user_attention informational",
                                                                       "main: request_user_attention informational"}));
}

TEST(Notify, rejects_arguments_that_are_not_texts) {
    struct Case {
        appshell::Json args;
        const char* names;
    };
    // In each case the expected error names the argument that is missing or not a string; with an
    // array as the arguments, title is the first one reported.
    for (const auto& [args, names] : std::vector<Case>{
             {{{"title", 5}, {"body", "b"}}, "`title`"},
             {{{"body", "b"}}, "`title`"},
             {{{"title", "t"}}, "`body`"},
             {{{"title", "t"}, {"body", nullptr}}, "`body`"},
             {appshell::Json::array(), "`title`"},
         }) {
        // A fresh program per case keeps notifications and operations from carrying over between
        // cases.
        Program program;
        program.headless.clear_operations();
        auto answer = program.headless.invoke("main", site_page, "notify", args);
        EXPECT_FALSE(answer.ok) << args;
        std::string message = answer.value.get<std::string>();
        EXPECT_NE(message.find(names), std::string::npos) << message;
        EXPECT_NE(message.find("`notify`"), std::string::npos) << message;
        EXPECT_TRUE(program.notifications.empty());
        // A refused notify neither shows a notification nor asks for attention.
        EXPECT_TRUE(program.headless.operations().empty());
    }
}

TEST(NotificationPermission, is_always_granted) {
    Program program;
    // Arguments are ignored: an empty object and an unknown key both get "granted".
    for (const auto& args : {appshell::Json::object(), appshell::Json{{"anything", true}}}) {
        auto answer = program.headless.invoke("main", site_page, "notification_permission", args);
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, "granted");
    }
}

// Names that differ from the program's two commands by a letter's case, a space, a character more
// or less, or altogether.
const std::vector<std::string> other_names{"Notify",
                                           "NOTIFY",
                                           "notify ",
                                           " notify",
                                           "notify\n",
                                           "notify_",
                                           "notif",
                                           "notifynotify",
                                           "Notification_permission",
                                           "notification_Permission",
                                           "notification_permission ",
                                           "notification",
                                           "permission",
                                           "notification_permission_",
                                           ""};

// The program's handler behind the layer's bridge, with an access check that lets the other names
// through as well: whatever a name gets is then the handler's doing and the layer's.
class Unchecked {
public:
    // Builds the app from the program's own description but replaces its authority with one
    // permission that allows every listed name. It then adds a capability for the site in window
    // main, starts the backend, creates window main and clears the operations of set-up.
    Unchecked() {
        auto description = build_app_context(make_embedded_assets());
        appshell::PermissionManifest manifest;
        // The other names as allowed commands; the two real commands are appended to the same
        // list.
        appshell::Permission every{"allow-every-name", other_names, {}};
        every.commands_allow.insert(every.commands_allow.end(), {"notify", "notification_permission"});
        manifest.permissions.emplace(every.identifier, every);
        description.authority = appshell::RuntimeAuthority(std::move(manifest));
        auto built = appshell::Builder()
                         .plugin(appshell::plugins::notification({},
                                                                 [this](const appshell::plugins::Notification& shown) {
                                                                     notifications.push_back(shown);
                                                                 }))
                         .invoke_handler(invoke_handler)
                         .backend(headless.factory())
                         .build(std::move(description));
        if (!built) ADD_FAILURE() << built.error().message;
        app.emplace(std::move(*built));
        app->add_capability(
            appshell::Capability{"every-name", false, {"https://velto.app/*"}, {"main"}, {"allow-every-name"}});
        headless.start(*app);
        appshell::WindowSettings main;
        main.label = "main";
        main.url = "index.html";
        if (!app->create_window(main)) ADD_FAILURE() << "no window main";
        headless.clear_operations();
    }
    ~Unchecked() {
        // Shuts down only when the build succeeded and an App was emplaced.
        if (app) appshell::testing::shutdown(*app);
    }
    // Not copyable: the notification callback captures this, so a copy would still record into the
    // original.
    Unchecked(const Unchecked&) = delete;

    appshell::testing::Headless headless;
    std::vector<appshell::plugins::Notification> notifications;
    // Optional so the App can be emplaced after build returns.
    std::optional<appshell::App> app;
};

TEST(Dispatch, other_names_reach_the_handler_and_are_not_found) {
    Unchecked program;
    const appshell::Json texts = {{"title", "t"}, {"body", "b"}};
    for (const std::string& name : other_names) {
        auto answer = program.headless.invoke("main", site_page, name, texts);
        EXPECT_FALSE(answer.ok) << name;
        // The handler's own answer for a name it does not take, the same for every near-miss.
        EXPECT_EQ(answer.value, "command " + name + " not found");
    }
    EXPECT_TRUE(program.notifications.empty());
    EXPECT_TRUE(program.headless.operations().empty());

    // The same door lets the two commands themselves through to the handler, which takes them.
    EXPECT_EQ(program.headless.invoke("main", site_page, "notification_permission").value, "granted");
    auto shown = program.headless.invoke("main", site_page, "notify", texts);
    EXPECT_TRUE(shown.ok) << shown.value;
    ASSERT_EQ(program.notifications.size(), 1u);
    EXPECT_EQ(program.notifications[0].title, "t");
}

TEST(Dispatch, names_the_site_is_not_granted_are_refused_before_the_handler) {
    Program program;
    program.headless.clear_operations();
    // The access check refuses these before the handler and names the caller's window and origin
    // in its message.
    for (const std::string name : {"Notify", "notify ", "notification_Permission", "notify_", ""}) {
        auto answer = program.headless.invoke("main", site_page, name, {{"title", "t"}, {"body", "b"}});
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.value, name + " not allowed for window \"main\" at https://velto.app");
    }
    // A plugin's name is refused too, whichever plugin it names.
    for (const std::string name : {"plugin:notification|notify", "plugin:nope|x"}) {
        auto answer = program.headless.invoke("main", site_page, name, {{"title", "t"}, {"body", "b"}});
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_NE(answer.value.get<std::string>().find(name), std::string::npos) << answer.value;
    }
    EXPECT_TRUE(program.notifications.empty());
    EXPECT_TRUE(program.headless.operations().empty());
}

}  // namespace
}  // namespace velto_desktop
