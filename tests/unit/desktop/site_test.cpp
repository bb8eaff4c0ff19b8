/*
 * Tests how the site address becomes the base the page is told and the script statement that
 * carries it. site_base starts from the parser's own text, so scheme and host come out lower-case
 * and a default port drops, and then strips trailing slashes. javascript_string_literal quotes any
 * text so it can stand inside that one statement.
 */
#include <gtest/gtest.h>

#include "site.hpp"

namespace velto_desktop {
namespace {

// The parsed site URL keeps its root slash, and the base drops it.
TEST(Site, built_in_url_parses) {
    EXPECT_EQ(site_url().href(), "https://velto.app/");
    EXPECT_EQ(site_base(site_url()), "https://velto.app");
}

TEST(Site, base_is_the_parsed_text_without_trailing_slashes) {
    struct Case {
        const char* compiled;
        const char* base;
    };
    for (auto [compiled, base] : {
             // Only trailing slashes go: a path stays without them, and a non-default port such as
             // 8080 is kept.
             Case{"https://velto.app", "https://velto.app"},
             Case{"https://velto.app/", "https://velto.app"},
             Case{"https://velto.app///", "https://velto.app"},
             Case{"https://velto.app/path//", "https://velto.app/path"},
             Case{"HTTPS://Velto.APP", "https://velto.app"},
             Case{"https://velto.app:443/", "https://velto.app"},
             Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
         }) {
        auto url = weburl::Url::parse(compiled);
        ASSERT_TRUE(url) << compiled;
        EXPECT_EQ(site_base(*url), base) << compiled;
    }
}

TEST(Site, script_sets_the_base_as_one_statement) {
    EXPECT_EQ(site_url_script("https://velto.app"), "window.__VELTO_URL__ = \"https://velto.app\";");
    struct Case {
        std::string text;
        std::string literal;
    };
    for (const auto& [text, literal] : std::vector<Case>{
             {"a\"b", R"("a\"b")"},
             {"a\\b", R"("a\\b")"},
             {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
             {std::string("a\0b", 3), R"("a\0b")"},
             {"it's é", R"("it's \u{e9}")"},
             {"\xF0\x9F\x98\x80", R"("\u{1f600}")"},
             {"a\xFF"
              "b",
              R"("a\u{fffd}b")"},
             {"\x01", R"("\u{1}")"},
             {"a b", "\"a b\""},
             {"\xC2\xA0", R"("\u{a0}")"},        // no-break space
             {"\xE2\x80\xA8", R"("\u{2028}")"},  // line separator
             {"\xCC\x81", R"("\u{301}")"},       // combining acute accent
             {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero-width space (format)
             {"\x7f", R"("\u{7f}")"},
         }) {
        EXPECT_EQ(javascript_string_literal(text), literal) << text;
    }
}

}  // namespace
}  // namespace velto_desktop
