#include <gtest/gtest.h>

#include "deep_links.hpp"
#include "program.hpp"

namespace velto_desktop {
namespace {

using testing::Program;

// The pending state that return links must match character for character.
const std::string state = "00112233445566778899aabbccddeeff0011223344556677";

std::vector<std::string> navigations(const Program& program) {
    std::vector<std::string> out;
    for (const auto& operation : program.headless.operations())
        if (operation.starts_with("main: navigate ")) out.push_back(operation.substr(15));
    return out;
}

bool brought_forward(const Program& program) {
    auto operations = program.headless.operations();
    auto at = std::find(operations.begin(), operations.end(), "main: unminimize");
    // True when unminimize is directly followed by show and set_focus; without unminimize, at is
    // end and the difference 0 fails the check.
    return operations.end() - at >= 3 && at[1] == "main: show" && at[2] == "main: set_focus";
}

void link(Program& program, const std::string& text) {
    // Clears earlier operations so that only this link's effects are read.
    program.headless.clear_operations();
    program.emit_links(appshell::Json::array({text}).dump());
}

TEST(ReturnLink, accepted_once_with_the_pending_state) {
    Program program;
    program.pending().replace(state);
    link(program, "velto://auth?token=T&state=" + state);
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/desktop-auth?token=T"});
    EXPECT_TRUE(brought_forward(program));
    // An accepted link uses up the state, so take finds nothing left.
    EXPECT_FALSE(program.pending().take());

    // Replaying the same link does nothing at all, not even bring the window forward.
    link(program, "velto://auth?token=T&state=" + state);
    EXPECT_TRUE(program.headless.operations().empty());
}

TEST(ReturnLink, tokens_are_decoded_and_encoded_again) {
    struct Case {
        std::string query;
        std::string completion;
    };
    // The token is read percent-decoded from the first key that decodes to token, in any order. It
    // is then written again in form encoding: a space as plus, a plus as %2B, a tilde as %7E,
    // while * stays as it is.
    for (const auto& [query, completion] : std::vector<Case>{
             {"token=&state=" + state, "https://velto.app/desktop-auth?token="},
             {"token=a&token=b&state=" + state, "https://velto.app/desktop-auth?token=a"},
             {"%74oken=x&st%61te=" + state, "https://velto.app/desktop-auth?token=x"},
             {"token=a+b&state=" + state, "https://velto.app/desktop-auth?token=a+b"},
             {"token=a%20b&state=" + state, "https://velto.app/desktop-auth?token=a+b"},
             {"token=a%2Bb&state=" + state, "https://velto.app/desktop-auth?token=a%2Bb"},
             {"token=%C3%A9~*&state=" + state, "https://velto.app/desktop-auth?token=%C3%A9%7E*"},
             {"state=" + state + "&token=last", "https://velto.app/desktop-auth?token=last"},
         }) {
        Program program;
        program.pending().replace(state);
        link(program, "velto://auth?" + query);
        EXPECT_EQ(navigations(program), std::vector<std::string>{completion}) << query;
    }
}

TEST(ReturnLink, rejected_links_use_up_the_state_and_do_nothing) {
    std::string upper = state;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The token or state is missing, or there is no query, or the state is upper case, one
    // character short or empty: none matches exactly.
    for (const std::string& text :
         std::vector<std::string>{"velto://auth?state=" + state, "velto://auth?token=T", "velto://auth",
                                  "velto://auth?token=T&state=" + upper,
                                  "velto://auth?token=T&state=" + state.substr(1), "velto://auth?token=T&state="}) {
        Program program;
        program.pending().replace(state);
        link(program, text);
        EXPECT_TRUE(program.headless.operations().empty()) << text;
        // Even a rejected return link uses up the pending state, so it cannot be tried again.
        EXPECT_FALSE(program.pending().take()) << text;
    }
}

TEST(ReturnLink, without_a_pending_state_is_rejected) {
    Program program;
    link(program, "velto://auth?token=T&state=" + state);
    // With no pending state the link is refused and the window is not brought forward.
    EXPECT_TRUE(program.headless.operations().empty());
}

TEST(ReturnLink, second_of_two_in_one_event_is_rejected) {
    Program program;
    program.pending().replace(state);
    program.emit_links(
        appshell::Json::array({"velto://auth?token=one&state=" + state, "velto://auth?token=two&state=" + state})
            .dump());
    // The first link takes the state, so the second in the same event finds none.
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/desktop-auth?token=one"});
}

TEST(OtherLinks, host_decides_case_sensitively) {
    // Only the host auth, written with // and in lower case, makes a return link; AUTH, a link
    // without //, another host, an empty host and a web address are other links.
    for (const char* text : {"velto://AUTH?token=T&state=x", "velto:auth?token=T", "velto://other/x", "velto://",
                             "velto:", "https://velto.app/app"}) {
        Program program;
        program.pending().replace(state);
        link(program, text);
        EXPECT_TRUE(navigations(program).empty()) << text;
        EXPECT_TRUE(brought_forward(program)) << text;
        // Other links leave the pending state untouched.
        EXPECT_EQ(program.pending().take(), state) << text;
    }
}

TEST(Invitation, code_is_sanitised_from_the_path) {
    struct Case {
        const char* link;
        const char* page;  // empty: nothing navigated
    };
    // The code is the path with slashes dropped and every character other than ASCII letters,
    // digits, underscore and hyphen removed, so a percent escape keeps its hex digits; an empty
    // code navigates nowhere but still brings the window forward.
    for (auto [text, page] : {
             Case{"velto://invite/abc", "https://velto.app/invite/abc"},
             Case{"velto://invite///abc//", "https://velto.app/invite/abc"},
             Case{"velto://invite/ab/cd", "https://velto.app/invite/abcd"},
             Case{"velto://invite/a.b~c_d-e", "https://velto.app/invite/abc_d-e"},
             Case{"velto://invite/a%20b", "https://velto.app/invite/a20b"},
             Case{"velto://invite/\xC3\xA9t\xC3\xA9", "https://velto.app/invite/C3A9tC3A9"},
             Case{"velto://invite/..%2F..%2Fadmin", "https://velto.app/invite/2F2Fadmin"},
             Case{"velto://invite/?code=1", ""},
             Case{"velto://invite", ""},
             Case{"velto://invite///", ""},
             Case{"velto://invite/...", ""},
         }) {
        Program program;
        link(program, text);
        auto navigated = navigations(program);
        if (page[0]) {
            EXPECT_EQ(navigated, std::vector<std::string>{page}) << text;
        } else {
            EXPECT_TRUE(navigated.empty()) << text;
        }
        EXPECT_TRUE(brought_forward(program)) << text;
    }
}

TEST(Listener, brings_the_window_forward_once_per_event_and_not_for_rejected_return_links) {
    struct Case {
        const char* payload;
        std::vector<std::string> operations;
    };
    // The bring-forward sequence, which follows all navigations of an event and comes at most
    // once.
    const std::vector<std::string> forward = {"main: unminimize", "main: show", "main: set_focus"};
    auto then_forward = [&](std::vector<std::string> before) {
        before.insert(before.end(), forward.begin(), forward.end());
        return before;
    };
    // Two invitations navigate and then bring the window forward once; links without a target only
    // bring it forward; rejected return links alone do nothing, but next to another link they
    // still let the window come forward once.
    for (const auto& [payload, operations] : std::vector<Case>{
             {R"(["velto://invite/a", "velto://invite/b"])",
              then_forward({"main: navigate https://velto.app/invite/a", "main: navigate https://velto.app/invite/b"})},
             {R"(["velto://settings", "velto://open", "velto://invite/"])", forward},
             {R"(["velto://auth?token=T&state=wrong"])", {}},
             {R"(["velto://auth?token=T", "velto://auth?state=x"])", {}},
             {R"(["velto://auth?token=T&state=wrong", "velto://other"])", forward},
         }) {
        Program program;
        program.pending().replace(state);
        program.headless.clear_operations();
        program.emit_links(payload);
        EXPECT_EQ(program.headless.operations(), operations) << payload;
    }
}

TEST(Listener, drops_payloads_that_do_not_read_in_full) {
    for (const char* payload :
         {"not json", R"({"a":1})", R"(["velto://invite/a", 3])", R"(["velto://invite/a", "relative/path"])",
          R"(["velto://invite/a"] trailing)", R"(["velto://invite/a"][])", R"("velto://invite/a")", "", R"([)"}) {
        Program program;
        program.headless.clear_operations();
        program.emit_links(payload);
        EXPECT_TRUE(program.headless.operations().empty()) << payload;
    }
    Program program;
    program.headless.clear_operations();
    // White space around the array is allowed, and an empty array does nothing.
    program.emit_links("  []  ");
    EXPECT_TRUE(program.headless.operations().empty());
    program.emit_links(" \n[\"velto://invite/a\"]\t ");
    EXPECT_EQ(navigations(program), std::vector<std::string>{"https://velto.app/invite/a"});
}

TEST(Handler, does_nothing_without_window_main) {
    Program program;
    program.pending().replace(state);
    // With window main closed, the handler neither navigates nor touches the pending state.
    program.headless.close("main");
    program.headless.clear_operations();
    handle_deep_link(*program.app, *weburl::Url::parse("velto://auth?token=T&state=" + state));
    handle_deep_link(*program.app, *weburl::Url::parse("velto://invite/abc"));
    EXPECT_TRUE(program.headless.operations().empty());
    EXPECT_EQ(program.pending().take(), state);
}

TEST(QueryParam, reads_the_first_decoded_value) {
    // a is given twice, the second time with a percent-encoded key, and the first wins; c without
    // = reads as empty; plus decodes to a space and %2B to a plus; the fragment is not read.
    auto url = *weburl::Url::parse("velto://auth?a=1&%61=2&b=&c&d=x+y%2B#a=9");
    EXPECT_EQ(query_param(url, "a"), "1");
    EXPECT_EQ(query_param(url, "b"), "");
    EXPECT_EQ(query_param(url, "c"), "");
    EXPECT_EQ(query_param(url, "d"), "x y+");
    EXPECT_EQ(query_param(url, "e"), std::nullopt);
    EXPECT_EQ(query_param(*weburl::Url::parse("velto://auth"), "a"), std::nullopt);
}

}  // namespace
}  // namespace velto_desktop
