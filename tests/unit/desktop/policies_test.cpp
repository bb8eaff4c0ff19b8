/*
 * Tests the navigation, new-window and media policies by driving the headless backend of a fully
 * assembled Program. Each test checks up to three effects: whether the engine loads, what URL the
 * recording opener received, and whether a sign-in state was left pending. A parameterized table
 * covers single navigations in window main, and separate tests cover frames, pages without a
 * gesture, the one-a-second limit and how a state is added to a sign-in URL. Further tests cover
 * unparsable targets, new windows, media kinds and query_has_key. Each test builds its own
 * Program, so no opened list or pending state leaks between cases.
 */
#include <gtest/gtest.h>

#include "policies.hpp"
#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

// Four results of one navigation. loads means the engine goes on and nothing is handed over.
// to_browser means the engine stops and the opener gets the URL. refused means neither happens.
// signs_in means the opener gets the URL with a fresh state added, and that state is left pending.
enum class Outcome { loads, to_browser, refused, signs_in };

struct NavigationCase {
    const char* url;
    Outcome outcome;
};

// Lets gtest print a failing parameter as its URL, so a failure names the row instead of dumping
// the struct's bytes.
void PrintTo(const NavigationCase& c, std::ostream* out) { *out << c.url; }

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

// Each row gets its own Program, already at the site, and calls navigation with no initiator
// argument, so every row starts with nothing opened and nothing pending.
TEST_P(Navigation, decides) {
    Program program;
    auto [url, outcome] = GetParam();
    bool loads = program.headless.navigation("main", url);
    EXPECT_EQ(loads, outcome == Outcome::loads);
    switch (outcome) {
    case Outcome::loads:
    case Outcome::refused:
        EXPECT_TRUE(program.opened.empty());
        // take() consumes the pending state, so a value here would mean a URL that loaded or was
        // refused still started a sign-in.
        EXPECT_FALSE(program.pending().take());
        break;
    case Outcome::to_browser:
        // Compared with the parser's href rather than the row's text, so the opener must receive
        // the normalized form of the URL.
        EXPECT_EQ(program.opened, std::vector<std::string>{weburl::Url::parse(url)->href()});
        EXPECT_FALSE(program.pending().take());
        break;
    case Outcome::signs_in: {
        ASSERT_EQ(program.opened.size(), 1u);
        auto state = program.pending().take();
        ASSERT_TRUE(state);
        // The state goes after the existing query: for ...?provider=x the opener gets
        // ...?provider=x&state= followed by exactly the pending value.
        EXPECT_EQ(program.opened[0], weburl::Url::parse(url)->href() + "&state=" + *state);
        break;
    }
    }
}

// Port 443 counts as the site, but 8443, plain http or a www host goes to the browser. Any
// appshell host loads, and tel, file, blob and velto URLs are refused outright. A sign-in starts
// only on the exact path /desktop-auth with a query key that is exactly provider after
// percent-decoding, with or without a value. A capital letter, a fragment, an extra slash or
// segment, an encoded path letter or an encoded equals sign in the key leaves an ordinary site
// page that loads.
INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(NavigationCase{"about:blank", Outcome::loads},
                      NavigationCase{"data:text/html,hi", Outcome::loads},
                      NavigationCase{"appshell://app.invalid/index.html", Outcome::loads},
                      NavigationCase{"appshell://elsewhere/x", Outcome::loads},
                      NavigationCase{"http://app.invalid:9/x", Outcome::to_browser},
                      NavigationCase{"https://app.invalid/index.html", Outcome::to_browser},
                      NavigationCase{"https://velto.app/app", Outcome::loads},
                      NavigationCase{"https://velto.app:443/app", Outcome::loads},
                      NavigationCase{"https://user:pw@velto.app/x?y#z", Outcome::loads},
                      NavigationCase{"https://velto.app:8443/app", Outcome::to_browser},
                      NavigationCase{"http://velto.app/app", Outcome::to_browser},
                      NavigationCase{"https://www.velto.app/", Outcome::to_browser},
                      NavigationCase{"https://example.com/page", Outcome::to_browser},
                      NavigationCase{"mailto:someone@example.com", Outcome::to_browser},
                      NavigationCase{"tel:+123456", Outcome::refused},
                      NavigationCase{"file:///etc/passwd", Outcome::refused},
                      NavigationCase{"blob:https://velto.app/0b6b7a1c", Outcome::refused},
                      NavigationCase{"velto://invite/abc", Outcome::refused},
                      NavigationCase{"https://velto.app/desktop-auth?provider=x", Outcome::signs_in},
                      NavigationCase{"https://velto.app/desktop-auth?provider=", Outcome::signs_in},
                      NavigationCase{"https://velto.app/desktop-auth?provider", Outcome::signs_in},
                      NavigationCase{"https://velto.app/desktop-auth?a=1&provider=x", Outcome::signs_in},
                      NavigationCase{"https://velto.app/desktop-auth?%70rovider=x", Outcome::signs_in},
                      NavigationCase{"https://velto.app:443/desktop-auth?provider=x", Outcome::signs_in},
                      NavigationCase{"https://velto.app/desktop-auth?Provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth#provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth/?provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth/more?provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/Desktop-auth?provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-aut%68?provider=x", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth?provider%3Dx=1", Outcome::loads},
                      NavigationCase{"https://velto.app/desktop-auth?token=abc", Outcome::loads}));

// What a frame inside the page may do through the main frame, and what a page may do without a
// person's gesture: one hand-over a second at most.
TEST(Navigation, frames_and_pages_without_a_gesture_are_held_back) {
    // loads is navigation's result, opened is whether the opener got exactly one URL, and signs_in
    // is whether a state was left pending.
    struct Case {
        const char* what;
        appshell::Initiator initiator;
        const char* url;
        bool loads;
        bool opened;
        bool signs_in;
    };
    // frame sets only the second Initiator field, frame_clicked sets both. A frame without a click
    // may only move to a site page. A click in a frame hands an outside site to the browser but
    // never starts a sign-in.
    const appshell::Initiator frame{false, true}, frame_clicked{true, true};
    for (auto c : {Case{"frame: other site", frame, "https://example.com/", false, false, false},
                   Case{"frame: mail", frame, "mailto:a@example.com", false, false, false},
                   Case{"frame: sign-in", frame, "https://velto.app/desktop-auth?provider=x", false, false, false},
                   Case{"frame: site page", frame, "https://velto.app/app?from=frame", true, false, false},
                   Case{"clicked in a frame: other site", frame_clicked, "https://example.com/", false, true, false},
                   Case{"clicked in a frame: sign-in", frame_clicked, "https://velto.app/desktop-auth?provider=x",
                        false, false, false}}) {
        // A fresh Program per row, so the once-a-second limit and any pending state cannot carry
        // over from the row before.
        Program program;
        EXPECT_EQ(program.headless.navigation("main", c.url, c.initiator), c.loads) << c.what;
        EXPECT_EQ(program.opened.size(), c.opened ? 1u : 0u) << c.what;
        EXPECT_EQ(program.pending().take().has_value(), c.signs_in) << c.what;
    }
}

TEST(Navigation, hand_overs_no_person_asked_for_go_at_most_one_a_second) {
    Program program;
    // page is value-initialized with no field set; clicked sets only the first field, as
    // frame_clicked does beside its frame flag.
    const appshell::Initiator page{}, clicked{true, false};
    // Only the first of these ungestured hand-overs goes through. The mail link, the sign-in start
    // and the new window come within the same second and are held back, so these four calls must
    // run inside one second.
    EXPECT_FALSE(program.headless.navigation("main", "https://example.com/1", page));
    EXPECT_FALSE(program.headless.navigation("main", "mailto:a@example.com", page));
    EXPECT_FALSE(program.headless.navigation("main", "https://velto.app/desktop-auth?provider=x", page));
    // new_window never answers allow, so this only checks the answer; whether the link was handed
    // over shows in opened below.
    EXPECT_FALSE(program.headless.new_window("main", "https://example.com/2", page) ==
                 appshell::NewWindowAnswer::allow);
    EXPECT_EQ(program.opened, std::vector<std::string>{"https://example.com/1"});
    // A held-back sign-in start leaves no state behind to spoil one in progress.
    EXPECT_FALSE(program.pending().take());

    // Requests that carry a click are not held to the limit. Both go through at once, bringing
    // opened to three and leaving the sign-in state pending.
    EXPECT_FALSE(program.headless.navigation("main", "https://example.com/3", clicked));
    EXPECT_FALSE(program.headless.navigation("main", "https://velto.app/desktop-auth?provider=x", clicked));
    EXPECT_EQ(program.opened.size(), 3u);
    EXPECT_TRUE(program.pending().take());
}

TEST(Navigation, sign_in_keeps_the_fragment_and_an_earlier_state_pair) {
    Program program;
    // An existing state pair stays in place; the new state is added after the last query pair and
    // before the #top fragment.
    EXPECT_FALSE(program.headless.navigation("main", "https://velto.app/desktop-auth?state=mine&provider=x#top"));
    auto state = program.pending().take();
    ASSERT_TRUE(state);
    EXPECT_EQ(program.opened.at(0), "https://velto.app/desktop-auth?state=mine&provider=x&state=" + *state + "#top");
}

TEST(Navigation, unparsable_target_does_not_load) {
    Program program;
    // The unclosed IPv6 bracket fails to parse, and such a target is neither loaded nor handed to
    // the browser.
    EXPECT_FALSE(program.headless.navigation("main", "http://[::1/"));
    EXPECT_TRUE(program.opened.empty());
}

TEST(NewWindow, is_always_denied_and_web_links_go_to_the_browser) {
    Program program;
    struct Case {
        const char* url;
        bool opened;
    };
    for (auto [url, opened] : {Case{"https://example.com/", true}, Case{"https://velto.app/app", true},
                               Case{"http://example.com/", true}, Case{"mailto:a@example.com", true},
                               Case{"about:blank", false}, Case{"file:///tmp/x", false}, Case{"velto://auth", false}}) {
        // Cleared for each URL so a row counts only its own hand-over. http, https and mail links
        // go to the browser, the site's own pages included; about, file and velto URLs are
        // dropped.
        program.opened.clear();
        // The engine opens no window that a person's click did not ask for.
        EXPECT_EQ(program.headless.new_window("main", url, appshell::Initiator{true, false}),
                  appshell::NewWindowAnswer::deny)
            << url;
        EXPECT_EQ(program.opened.size(), opened ? 1u : 0u) << url;
    }
    // Since every request is denied, main stays the only window.
    EXPECT_EQ(program.headless.window_labels().size(), 1u);
}

TEST(Media, grants_camera_and_microphone_and_asks_for_the_rest) {
    Program program;
    EXPECT_EQ(program.headless.media_request("main", appshell::MediaKind::camera), appshell::MediaAnswer::grant);
    EXPECT_EQ(program.headless.media_request("main", appshell::MediaKind::microphone), appshell::MediaAnswer::grant);
    // Any kind other than camera or microphone falls back to asking the person.
    EXPECT_EQ(program.headless.media_request("main", appshell::MediaKind::other), appshell::MediaAnswer::ask_user);
}

TEST(QueryHasKey, reads_decoded_keys) {
    struct Case {
        const char* query;
        bool has;
    };
    for (auto [query, has] :
         {Case{"provider=x", true}, Case{"provider", true}, Case{"&&provider=", true}, Case{"a=b&provider=c", true},
          Case{"pro%76ider=1", true}, Case{"provider+=1", false}, Case{"provider%3D=1", false}, Case{"", false},
          Case{"Provider=1", false}, Case{"providers=1", false}}) {
        // The key must equal provider exactly after percent-decoding, and empty pairs are skipped.
        // A case change, a longer key, a trailing plus or an encoded equals sign do not match, and
        // an empty query has no key.
        EXPECT_EQ(query_has_key(query), has) << query;
    }
}

}  // namespace
}  // namespace velto_desktop
