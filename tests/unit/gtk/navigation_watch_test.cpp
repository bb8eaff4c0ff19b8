#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navigation_watch.hpp"

namespace appshell::gtk {
namespace {

using namespace std::chrono_literals;
using Type = NavigationAsked::Type;

constexpr const char* page = "https://site.example/app";
const auto t0 = WatchClock::time_point{} + 1000s;

NavigationAsked asked(std::string_view target, std::string_view view_uri, Type type = Type::other,
                      bool user_gesture = false, bool redirect = false, std::string_view referrer = "") {
    return {target, view_uri, referrer, type, user_gesture, redirect};
}

struct Case {
    const char* what;
    std::vector<std::string> reports;  // what the isolated script posted just before
    NavigationAsked asked;
    Route route;
    Initiator initiator;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class Routes : public ::testing::TestWithParam<Case> {};

// Each case as WebKitGTK 2.50 was seen to present it, with the reports its isolated script posted.
TEST_P(Routes, as_the_reports_tell) {
    const auto& c = GetParam();
    NavigationWatch watch;
    for (const auto& report : c.reports) watch.report(report, t0);
    auto routing = watch.route(c.asked, t0 + 1ms);
    EXPECT_EQ(routing.route, c.route);
    EXPECT_EQ(routing.initiator.user_gesture, c.initiator.user_gesture);
    EXPECT_EQ(routing.initiator.frame, c.initiator.frame);
}

const Initiator by_page{false, false}, clicked_in_page{true, false}, by_frame{false, true},
    clicked_in_frame{true, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, Routes,
    ::testing::Values(
        Case{"the page's script leaves the site",
             {"navigate 1 https://other.example/x"},
             asked("https://other.example/x", page, Type::other, false, false),
             Route::ask,
             by_page},
        Case{"a person clicks the page's link",
             {"click 1 self https://other.example/x", "navigate 1 https://other.example/x"},
             asked("https://other.example/x", page, Type::link, true, false),
             Route::ask,
             clicked_in_page},
        Case{"a same-origin frame moves the page",
             {"navigate 1 https://site.example/next"},
             asked("https://site.example/next", page, Type::other, false, false),
             Route::ask,
             by_page},
        Case{"a page's form",
             {"navigate 1 https://other.example/f"},
             asked("https://other.example/f", page, Type::form, false, false),
             Route::ask,
             by_page},
        Case{"a page's reload",
             {"navigate 1 https://site.example/app"},
             asked("https://site.example/app", "https://site.example/app?x", Type::reload, false, false),
             Route::ask,
             by_page},
        Case{"a move within the page",
             {"navigate 1 https://site.example/app#part"},
             asked("https://site.example/app#part", page, Type::link, true, false),
             Route::ask,
             clicked_in_page},
        Case{"a frame's own script",
             {"navigate 0 https://site.example/desktop-auth?provider=x"},
             asked("https://site.example/desktop-auth?provider=x", page, Type::other, false, false),
             Route::frame,
             by_page},
        Case{"a frame's own link",
             {"click 0 self https://other.example/z", "navigate 0 https://other.example/z"},
             asked("https://other.example/z", page, Type::link, true, false),
             Route::frame,
             clicked_in_page},
        Case{"a frame's script clicks its mail link",
             {"click 0 self mailto:a@example.com"},
             asked("mailto:a@example.com", page, Type::link, false, false),
             Route::drop,
             by_page},
        Case{"the page's script clicks its mail link",
             {"click 1 self mailto:a@example.com"},
             asked("mailto:a@example.com", page, Type::link, false, false),
             Route::ask,
             by_page},
        Case{"a person clicks a frame's target=_top link",
             {"click 0 top https://other.example/x"},
             asked("https://other.example/x", page, Type::link, true, false),
             Route::ask,
             clicked_in_frame},
        Case{"a frame of another origin takes the top frame, or puts an iframe in",
             {},
             asked("https://other.example/x", page, Type::other, false, false, "https://ads.example/frame"),
             Route::hold,
             by_frame},
        Case{"an iframe the page puts in",
             {},
             asked("https://other.example/x", page, Type::other, false, false, "https://site.example/"),
             Route::ask_if_main,
             by_page},
        Case{"a load with no Referer and no report", {}, asked("https://other.example/x", page), Route::hold, by_frame},
        Case{"a report of another target",
             {"navigate 1 https://other.example/a"},
             asked("https://other.example/b", page, Type::other, false, false),
             Route::hold,
             by_frame},
        Case{"mail that nothing reported",
             {},
             asked("mailto:a@example.com", page, Type::other, false, false),
             Route::ask,
             by_frame},
        Case{"the window's own load",
             {},
             asked("appshell://app.invalid/index.html", "appshell://app.invalid/index.html", Type::other, false, false),
             Route::ask,
             by_page},
        Case{"a frame's redirect",
             {},
             asked("https://other.example/landing", page, Type::other, false, true),
             Route::frame,
             by_page},
        Case{"a history move",
             {},
             asked("https://other.example/earlier", page, Type::back_forward, false, false),
             Route::frame,
             by_page},
        Case{"a frame's srcdoc", {}, asked("about:srcdoc", page, Type::other, false, false), Route::frame, by_page},
        Case{"what does not read as a report",
             {"navigate 2 https://other.example/x", "click 1 sideways https://other.example/x", "hello", "navigate 1 ",
              "navigate 1 no-scheme", "click 1 self", "navigate1https://other.example/x",
              "frame 1 https://other.example/x"},
             asked("https://other.example/x", page, Type::other, false, false),
             Route::hold,
             by_frame}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(NavigationWatch, a_report_serves_one_decision_and_not_for_long) {
    NavigationWatch watch;
    const NavigationAsked load = asked("https://other.example/x", page);
    watch.report("navigate 1 https://other.example/x", t0);
    EXPECT_EQ(watch.route(load, t0).route, Route::ask);
    EXPECT_EQ(watch.route(load, t0).route, Route::hold);

    watch.report("navigate 1 https://other.example/x", t0);
    EXPECT_EQ(watch.route(load, t0 + NavigationWatch::report_lifetime + 1s).route, Route::hold);
}

TEST(NavigationWatch, keeps_a_bounded_number_of_reports) {
    NavigationWatch watch;
    for (std::size_t i = 0; i < NavigationWatch::max_reports + 8; ++i)
        watch.report("navigate 1 https://other.example/" + std::to_string(i), t0);
    EXPECT_EQ(watch.route(asked("https://other.example/0", page, Type::other, false, false), t0).route, Route::hold);
    auto last = "https://other.example/" + std::to_string(NavigationWatch::max_reports + 7);
    EXPECT_EQ(watch.route(asked(last, page, Type::other, false, false), t0).route, Route::ask);

    watch.report("navigate 1 https://other.example/" + std::string(NavigationWatch::max_report_bytes, 'a'), t0);
    EXPECT_EQ(
        watch.route(asked("https://other.example/" + std::string(NavigationWatch::max_report_bytes, 'a'), page), t0)
            .route,
        Route::hold);
}

// Once the web process has answered, what no document loads into a frame is the top frame's.
TEST(NavigationWatch, a_held_load_is_a_frames_only_when_a_document_loads_it_into_one) {
    NavigationWatch watch;
    const auto load = asked("https://other.example/x", page, Type::other, true, false, "https://ads.example/");
    auto takeover = watch.after_reports(load, "https://a.example/1\nhttps://other.example/y");
    EXPECT_EQ(takeover.route, Route::ask);
    EXPECT_TRUE(takeover.initiator.frame);
    EXPECT_TRUE(takeover.initiator.user_gesture);

    EXPECT_EQ(watch.after_reports(load, "https://a.example/1\nhttps://other.example/x#part").route, Route::ask_if_main);
    watch.report("frame 0 https://other.example/x", t0);
    EXPECT_EQ(watch.after_reports(load, "").route, Route::ask_if_main);
    // Kept however long ago: a lazy frame loads when it is scrolled to.
    for (std::size_t i = 0; i + 1 < NavigationWatch::max_frame_reports; ++i)
        watch.report("frame 0 https://other.example/" + std::to_string(i), t0);
    EXPECT_EQ(watch.after_reports(load, "").route, Route::ask_if_main);
    watch.report("frame 0 https://other.example/last", t0);
    EXPECT_EQ(watch.after_reports(load, "").route, Route::ask);
}

// What the main frame loads now was started by whoever's navigation the engine began: its
// redirects and its response are asked with that initiator.
TEST(NavigationWatch, a_main_load_carries_its_initiator_to_its_redirects_and_response) {
    NavigationWatch watch;
    const NavigationAsked link = asked("https://site.example/out", page, Type::link, true, false);
    watch.allowed(link, clicked_in_page);
    watch.main_load_started();
    auto redirect = watch.route(
        asked("https://other.example/landing", "https://other.example/landing", Type::link, true, true), t0);
    EXPECT_EQ(redirect.route, Route::ask);
    EXPECT_TRUE(redirect.initiator.user_gesture);
    EXPECT_FALSE(redirect.initiator.frame);

    // Allowed, so its response is not asked again; one that was not allowed is.
    watch.allowed(asked("https://other.example/landing", "https://other.example/landing", Type::link, true, true),
                  redirect.initiator);
    EXPECT_FALSE(watch.at_main_response("https://other.example/landing"));
    EXPECT_TRUE(watch.at_main_response("https://other.example/somewhere-else"));
}

TEST(NavigationWatch, a_load_let_go_unasked_is_asked_at_its_response_as_a_frames) {
    NavigationWatch watch;
    watch.let_go("https://other.example/x", by_frame);
    watch.main_load_started();
    auto initiator = watch.at_main_response("https://other.example/x");
    ASSERT_TRUE(initiator);
    EXPECT_TRUE(initiator->frame);
    EXPECT_FALSE(initiator->user_gesture);
    // A redirect of that load is the frame's too.
    auto redirect = watch.route(
        asked("https://elsewhere.example/", "https://elsewhere.example/", Type::other, false, true), t0);
    EXPECT_TRUE(redirect.initiator.frame);
}

TEST(NavigationWatch, the_pages_own_navigation_wins_over_one_let_go_at_the_same_moment) {
    NavigationWatch watch;
    watch.allowed(asked("https://site.example/next", page, Type::link, true, false), clicked_in_page);
    watch.let_go("https://ads.example/frame", by_frame);  // an iframe of the page starting to load meanwhile
    watch.main_load_started();
    EXPECT_FALSE(
        watch.route(asked("https://b.example/", "https://b.example/", Type::link, true, true), t0).initiator.frame);
}

TEST(NavigationWatch, a_move_within_the_page_starts_no_load_and_vouches_for_none) {
    NavigationWatch watch;
    watch.allowed(asked("https://site.example/app#part", page, Type::link, false, false), by_page);
    watch.let_go("https://other.example/x", by_frame);
    watch.main_load_started();
    auto initiator = watch.at_main_response("https://other.example/x");
    ASSERT_TRUE(initiator);
    EXPECT_TRUE(initiator->frame);
}

TEST(NavigationWatch, only_a_load_let_go_unasked_is_asked_when_it_fails) {
    NavigationWatch watch;
    watch.allowed(asked("https://site.example/next", page, Type::other, false, false), by_page);
    watch.main_load_started();
    EXPECT_FALSE(watch.at_main_failure("https://site.example/next"));

    watch.let_go("https://nowhere.example/", by_frame);
    watch.main_load_started();
    EXPECT_FALSE(watch.at_main_failure("https://site.example/other"));
    auto initiator = watch.at_main_failure("https://nowhere.example/");
    ASSERT_TRUE(initiator);
    EXPECT_TRUE(initiator->frame);
    EXPECT_FALSE(watch.at_main_failure("https://nowhere.example/"));
}

TEST(NavigationWatch, a_new_window_is_the_pages_only_when_its_click_says_so) {
    NavigationWatch watch;
    watch.report("click 1 blank https://other.example/pop", t0);
    auto from_page = watch.new_window("https://other.example/pop", true, t0);
    EXPECT_FALSE(from_page.frame);
    EXPECT_TRUE(from_page.user_gesture);
    watch.report("click 0 blank https://other.example/pop", t0);
    EXPECT_TRUE(watch.new_window("https://other.example/pop", true, t0).frame);
    EXPECT_TRUE(watch.new_window("https://other.example/open", true, t0).frame);
}

}  // namespace
}  // namespace appshell::gtk
