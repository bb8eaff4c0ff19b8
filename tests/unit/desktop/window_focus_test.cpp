#include <gtest/gtest.h>

#include <thread>

#include "program.hpp"
#include "window_focus.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

const std::vector<std::string> forward = {"main: unminimize", "main: show", "main: set_focus"};

TEST(FocusWindow, runs_the_three_steps_in_order_even_when_one_fails) {
    Program program;
    program.headless.clear_operations();
    program.headless.fail_operation("unminimize");
    focus_window(*program.app->window("main"));
    EXPECT_EQ(program.headless.operations(),
              (std::vector<std::string>{"main: unminimize (failed)", "main: show", "main: set_focus"}));
}

TEST(SecondInstance, brings_main_forward_from_another_thread_in_order) {
    Program program;
    program.headless.clear_operations();
    std::thread launcher([&] {
        for (int i = 0; i < 3; ++i) on_second_instance(*program.app, {"--flag", "some file.txt"}, "/elsewhere");
    });
    launcher.join();
    // Posted, not carried out, until the main loop runs.
    EXPECT_TRUE(program.headless.operations().empty());
    EXPECT_EQ(program.headless.run_posted(), 9u);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), forward.begin(), forward.end());
    EXPECT_EQ(program.headless.operations(), expected);
}

TEST(SecondInstance, leaves_a_launch_with_links_to_the_deep_link_listener) {
    Program program;
    program.headless.clear_operations();
    // The listener has had the links (and brought the window forward, or not, as they need).
    on_second_instance(*program.app, {"--flag", "velto://auth?token=T&state=S"}, "/");
    on_second_instance(*program.app, {"velto:anything"}, "/");
    program.headless.run_posted();
    EXPECT_TRUE(program.headless.operations().empty());
    on_second_instance(*program.app, {"https://velto.app/invite/x", "VELTO-not-a-link"}, "/");
    program.headless.run_posted();
    EXPECT_EQ(program.headless.operations(), forward);
}

TEST(SecondInstance, does_nothing_without_window_main) {
    Program program({}, testing::Stage::built);
    on_second_instance(*program.app, {}, "/");
    EXPECT_TRUE(program.headless.operations().empty());
}

}  // namespace
}  // namespace velto_desktop
