#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <appshell/app.hpp>
#include <appshell/plugins/opener.hpp>
#include <appshell/testing.hpp>

namespace appshell::plugins {
namespace {

using namespace std::chrono_literals;

TEST(Opener, a_person_opens_as_often_as_they_like_a_page_once_a_second) {
    std::vector<std::string> opened;
    auto now = Opener::Clock::time_point{} + 100s;
    Opener opener([&](const std::string& url) { opened.push_back(url); }, [&] { return now; });

    EXPECT_TRUE(opener.open_url("https://a.example/1", false));
    EXPECT_FALSE(opener.admits(false));
    EXPECT_FALSE(opener.open_url("https://a.example/2", false));
    // A person's hand-overs neither wait for the page's nor hold the next page's back.
    EXPECT_TRUE(opener.open_url("https://a.example/3", true));
    EXPECT_TRUE(opener.open_url("https://a.example/4", true));
    now += 999ms;
    EXPECT_FALSE(opener.open_url("https://a.example/5", false));
    now += 1ms;
    EXPECT_TRUE(opener.admits(false));
    EXPECT_TRUE(opener.open_url("https://a.example/6", false));
    EXPECT_FALSE(opener.open_url("https://a.example/7", false));

    EXPECT_EQ(opened, (std::vector<std::string>{"https://a.example/1", "https://a.example/3", "https://a.example/4",
                                                "https://a.example/6"}));
}

// Without a launcher of its own the plugin hands the URL to the desktop, through the backend.
TEST(Opener, by_default_hands_the_url_to_the_backend) {
    testing::Headless headless;
    auto app = Builder().plugin(opener()).backend(headless.factory()).build(Description{});
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->state<Opener>().open_url("mailto:someone@example.com", true));
    EXPECT_EQ(headless.operations(), std::vector<std::string>{"app: open mailto:someone@example.com"});
    testing::shutdown(*app);
}

}  // namespace
}  // namespace appshell::plugins
