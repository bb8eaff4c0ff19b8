/*
 * Tests App and Builder on the headless backend: plugin initialisation order and configuration
 * sections, the message of a failing plugin, one managed state per type, event delivery and the
 * posting of emissions from other threads, window lifetime, and loading of embedded assets.
 * Counter is the managed state, FailingPlugin always refuses, and RecordingPlugin logs its name
 * with the configuration it receives. description() gives only "second" a section, and started()
 * builds and starts an app. Each test that obtains an app ends with testing::shutdown.
 */
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <appshell/app.hpp>
#include <appshell/testing.hpp>
#include <weburl/url.hpp>

namespace appshell {
namespace {

struct Counter {
    int value = 0;
};

class FailingPlugin final : public Plugin {
public:
    std::string_view name() const override { return "failing"; }
    std::expected<void, Error> initialize(App&, const Json&) override { return std::unexpected(Error{"no luck"}); }
};

class RecordingPlugin final : public Plugin {
public:
    // log_ is a reference, so the log vector must outlive the plugin.
    RecordingPlugin(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::string_view name() const override { return name_; }
    std::expected<void, Error> initialize(App&, const Json& config) override {
        log_.push_back(name_ + " " + config.dump());
        return {};
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

Description description() {
    Description d;
    d.config.identifier = "app.test.core";
    // Only "second" has a section, so "first" receives a null configuration.
    d.config.plugins = {{"second", {{"x", 1}}}};
    return d;
}

// An application with nothing but the headless backend, its set-up already run.
std::optional<App> started(testing::Headless& headless) {
    Builder builder;
    builder.backend(headless.factory());
    auto app = builder.build(description());
    // A failed build gives nullopt, and the app is moved out only after start has run its set-up.
    if (!app) return std::nullopt;
    headless.start(*app);
    return std::move(*app);
}

TEST(Builder, initialises_plugins_in_order_with_their_sections) {
    std::vector<std::string> log;
    testing::Headless headless;
    Builder builder;
    builder.plugin(std::make_unique<RecordingPlugin>("first", log))
        .plugin(std::make_unique<RecordingPlugin>("second", log))
        .backend(headless.factory());
    auto app = builder.build(description());
    ASSERT_TRUE(app);
    // Plugins initialise in the order they were added, and a missing section dumps as "null".
    EXPECT_EQ(log, (std::vector<std::string>{"first null", "second {\"x\":1}"}));
    testing::shutdown(*app);
}

TEST(Builder, a_failing_plugin_fails_the_build_with_its_message) {
    testing::Headless headless;
    Builder builder;
    builder.plugin(std::make_unique<FailingPlugin>()).backend(headless.factory());
    auto app = builder.build(description());
    ASSERT_FALSE(app);
    // The build's error reads "plugin <name> failed to initialize: <its message>".
    EXPECT_EQ(app.error().message, "plugin failing failed to initialize: no luck");
}

TEST(State, one_instance_per_type_and_a_missing_one_stops) {
    testing::Headless headless;
    Builder builder;
    builder.manage(Counter{3}).backend(headless.factory());
    auto app = builder.build(description());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->state<Counter>().value, 3);
    // A second Counter is refused, and the first keeps its value.
    EXPECT_FALSE(app->manage(Counter{4}));
    app->state<Counter>().value = 5;
    // A copy of the App sees the value set through the original, so copies share their state.
    EXPECT_EQ(App(*app).state<Counter>().value, 5);
    // Asking for a state never managed ends the process with code 101 and a message naming the
    // type as the standard library spells it.
    EXPECT_EXIT((void)app->state<std::string>(), ::testing::ExitedWithCode(101), "std::__cxx11::basic_string");
    testing::shutdown(*app);
}

TEST(Events, listeners_run_in_order_and_off_thread_emissions_are_posted) {
    testing::Headless headless;
    auto app = started(headless);
    ASSERT_TRUE(app);
    std::vector<std::string> seen;
    app->listen("a://b", [&](const Event& e) { seen.push_back("1:" + e.payload); });
    app->listen("a://b", [&](const Event& e) { seen.push_back("2:" + e.payload); });
    app->listen("a://c", [&](const Event& e) { seen.push_back("c:" + e.payload); });
    app->emit("a://b", "x");
    std::thread([&] { app->emit("a://b", "y"); }).join();
    EXPECT_EQ(seen, (std::vector<std::string>{"1:x", "2:x"}));
    headless.run_posted();
    // The emission from another thread waits until run_posted delivers it.
    EXPECT_EQ(seen, (std::vector<std::string>{"1:x", "2:x", "1:y", "2:y"}));
    testing::shutdown(*app);
}

TEST(Windows, operations_fail_once_the_window_is_gone_and_the_last_close_quits) {
    testing::Headless headless;
    auto app = started(headless);
    ASSERT_TRUE(app);
    WindowSettings settings;
    settings.label = "main";
    settings.url = "index.html";
    auto window = app->create_window(settings);
    ASSERT_TRUE(window);
    EXPECT_EQ(headless.window("main")->config.url, "appshell://app.invalid/index.html");
    // A second window with the same label is refused.
    EXPECT_FALSE(app->create_window(settings));
    EXPECT_TRUE(window->show());
    headless.close("main");
    // Once closed, the window's operations fail and lookup by label finds nothing; closing the
    // last window quits with code 0.
    EXPECT_FALSE(window->show());
    EXPECT_FALSE(app->window("main"));
    EXPECT_EQ(headless.quit_code(), 0);
    testing::shutdown(*app);
}

TEST(Assets, unknown_paths_and_damaged_streams_give_nothing) {
    static const unsigned char damaged[] = {0x1b, 0x03, 0x00};
    EmbeddedAssets set;
    set.assets.emplace("/x.html", Asset{damaged, sizeof damaged});
    // load_asset gives nothing both for a stream it cannot decode and for a path absent from the
    // set.
    EXPECT_FALSE(load_asset(set, "/x.html"));
    EXPECT_FALSE(load_asset(set, "/y.html"));
    EXPECT_EQ(mime_type_for("/a/b.js"), "text/javascript");
    EXPECT_EQ(mime_type_for("/index.html"), "text/html");
}

}  // namespace
}  // namespace appshell
