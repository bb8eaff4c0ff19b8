// Reading the query of the sign-in callback, and writing form data.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "weburl/weburl.hpp"

namespace {

TEST(QueryValue, DecodesNamesAndValues) {
    const struct {
        const char* query;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"provider%3Dx=y", "provider=x", "y"},
        {"provider%3Dx=y", "provider", std::nullopt},
        {"%70rovider=github", "provider", "github"},
        {"q=a+b", "q", "a b"},
        {"q=a%2Bb", "q", "a+b"},
        {"q=a%20b", "q", "a b"},
        {"q=%FF", "q", "\xEF\xBF\xBD"},
        {"q=%C3%A9", "q", "\xC3\xA9"},
        {"q=%zz%4", "q", "%zz%4"},
        {"q=1&q=2", "q", "1"},
        {"q=&r=2", "q", ""},
        {"q", "q", ""},
        {"&&q=1&&", "q", "1"},
        {"q=a=b", "q", "a=b"},
        {"=v", "", "v"},
        {"Q=1", "q", std::nullopt},
        {"", "q", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weburl::query_value(c.query, c.key), c.value) << c.query << " / " << c.key;
    }
}

TEST(FormUrlencoded, ParseSkipsEmptySequences) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(weburl::parse_form_urlencoded("a=1&&b&=c&a=2"), (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"a", "2"}}));
    EXPECT_EQ(weburl::parse_form_urlencoded("&&"), Pairs{});
}

TEST(FormUrlencoded, Serialize) {
    EXPECT_EQ(weburl::form_urlencode("a b+c~\xC3\xA9"), "a+b%2Bc%7E%C3%A9");
    EXPECT_EQ(weburl::form_urlencode("AZaz09*-._"), "AZaz09*-._");
    EXPECT_EQ(weburl::form_urlencode("!'()&=%"), "%21%27%28%29%26%3D%25");
    const std::vector<std::pair<std::string, std::string>> pairs = {{"a b", "c&d"}, {"", "="}, {"\xC3\xA9", ""}};
    const std::string text = weburl::serialize_form_urlencoded(pairs);
    EXPECT_EQ(text, "a+b=c%26d&=%3D&%C3%A9=");
    EXPECT_EQ(weburl::parse_form_urlencoded(text), pairs);
}

}  // namespace
