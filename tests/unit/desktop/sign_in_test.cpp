#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "deep_links.hpp"
#include "program.hpp"
#include "sign_in.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

TEST(SignIn, state_is_48_lower_hex_digits_with_leading_zeros) {
    auto counting = [](void* buffer, std::size_t length) {
        auto* bytes = static_cast<unsigned char*>(buffer);
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 11);
        return 0;
    };
    auto state = make_sign_in_state(counting);
    EXPECT_EQ(state, "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fd");

    for (int round = 0; round < 20; ++round) {
        auto random = make_sign_in_state(system_random);
        ASSERT_EQ(random.size(), 48u);
        EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << random;
    }
}

TEST(SignIn, failing_random_source_stops_the_program) {
    auto failing = [](void*, std::size_t) { return EIO; };
    EXPECT_EXIT(make_sign_in_state(failing), ::testing::ExitedWithCode(101),
                std::string("no randomness available: ") + std::strerror(EIO));
}

TEST(SignIn, only_the_latest_start_is_pending) {
    Program program;
    auto url = *weburl::Url::parse("https://velto.app/desktop-auth?provider=x");
    start_sign_in(*program.app, url, true);
    start_sign_in(*program.app, url, true);
    ASSERT_EQ(program.opened.size(), 2u);
    auto state = program.pending().take();
    ASSERT_TRUE(state);
    EXPECT_EQ(program.opened[1], url.href() + "&state=" + *state);
    EXPECT_EQ(program.opened[0].find(*state), std::string::npos);
}

// The state the client put in the URL it gave the browser.
std::string state_in(const std::string& opened) {
    auto state = query_param(*weburl::Url::parse(opened), "state");
    return state.value_or("");
}

TEST(SignIn, state_is_stored_before_the_browser_is_asked) {
    Program program;
    // A browser so quick that the person's return link comes back while the client is still
    // handing the URL over: it can only sign in if the state was stored first.
    program.on_open = [&](const std::string& url) {
        program.emit_links(appshell::Json::array({"velto://auth?token=T&state=" + state_in(url)}).dump());
    };
    program.headless.clear_operations();
    EXPECT_FALSE(program.headless.navigation("main", "https://velto.app/desktop-auth?provider=x"));
    ASSERT_EQ(program.opened.size(), 1u);
    EXPECT_EQ(state_in(program.opened[0]).size(), 48u);
    auto operations = program.headless.operations();
    EXPECT_NE(std::find(operations.begin(), operations.end(), "main: navigate https://velto.app/desktop-auth?token=T"),
              operations.end());
    EXPECT_FALSE(program.pending().take());
}

TEST(SignIn, state_stays_pending_when_the_browser_cannot_be_opened) {
    Program program;
    // The launcher fails the one way it can be told to the client: it throws. The real one cannot
    // even do that; its failure never comes back at all.
    program.on_open = [](const std::string&) { throw std::runtime_error("no application opens https links"); };
    program.headless.clear_operations();
    EXPECT_THROW(program.headless.navigation("main", "https://velto.app/desktop-auth?provider=x"), std::runtime_error);
    ASSERT_EQ(program.opened.size(), 1u);
    EXPECT_EQ(program.pending().take(), state_in(program.opened[0]));
    EXPECT_TRUE(program.headless.operations().empty());
}

TEST(SignIn, missing_state_stops_naming_the_type) {
    EXPECT_EXIT(
        {
            appshell::testing::Headless headless;
            appshell::Builder builder;
            builder.backend(headless.factory());
            auto app = builder.build(build_app_context(make_embedded_assets()));
            (void)app->state<PendingSignIn>();
        },
        ::testing::ExitedWithCode(101), "velto_desktop::PendingSignIn");
}

}  // namespace
}  // namespace velto_desktop
