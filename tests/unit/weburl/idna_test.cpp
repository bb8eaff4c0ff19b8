// The domain parser beyond WPT's cases: the strict mode, and domains long enough to be converted
// in chunks.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "weburl/weburl.hpp"

namespace {

std::string repeat(std::string_view text, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// The strict mode (beStrict true, as for "valid domain") checks what the lenient one lets by.
TEST(DomainToAscii, StrictModeChecksHyphensStd3AndLengths) {
    struct Case {
        const char* input;
        const char* lenient;
        const char* strict;  // nullptr: failure
    };
    const Case cases[] = {
        {"Example.COM", "example.com", "example.com"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de", "xn--fa-hia.de"},
        {"-x.example", "-x.example", nullptr},
        {"ab--c.example", "ab--c.example", nullptr},
        {"a_b.example", "a_b.example", nullptr},
        {"x01234567890123456789012345678901234567890123456789012345678901x.example",
         "x01234567890123456789012345678901234567890123456789012345678901x.example", nullptr},
        {"xn--a.example", "xn--a.example", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(weburl::domain_to_ascii(c.input).value_or("<failure>"), c.lenient) << c.input;
        EXPECT_EQ(weburl::domain_to_ascii(c.input, true).value_or("<failure>"), c.strict ? c.strict : "<failure>")
            << c.input;
    }
}

// A long domain is handed to ICU a few kilobytes at a time; the Bidi rule must still apply to
// every label once any label is right-to-left, however far apart they are. Each long domain
// here must convert as the short one does, with the ASCII filler in between.
TEST(DomainToAscii, LongDomainsConvertAsShortOnes) {
    const std::string filler = repeat("b.", 4000);
    const std::string alef = "\xD7\x90";  // U+05D0, right-to-left
    const struct {
        std::string before;
        std::string after;
        std::optional<std::string> short_result;
    } cases[] = {
        // "0a" breaks the Bidi rule (it starts with a digit), which matters in a Bidi domain only.
        {alef + ".", "0a", std::nullopt},
        {"0a.", alef, std::nullopt},
        {"\xC3\xA9.", "0a", "xn--9ca.b.0a"},
        {alef + ".", alef + "\xD7\x91", "xn--4db.b.xn--4dbc"},
        {"\xC3\xA9.", "xn--a", std::nullopt},
        {"xn--a.", "\xC3\xA9", std::nullopt},
        // Upper case, ignored (U+00AD) and mapped (U+3002, a full stop) code points.
        {"\xC3\xA9.",
         "A\xC2\xAD"
         "B\xE3\x80\x82"
         "c.",
         "xn--9ca.b.ab.c."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weburl::domain_to_ascii(c.before + "b." + c.after), c.short_result) << c.before << c.after;
        const auto long_result = weburl::domain_to_ascii(c.before + filler + "b." + c.after);
        ASSERT_EQ(long_result.has_value(), c.short_result.has_value()) << c.before << c.after;
        if (!long_result) continue;
        const std::size_t head = c.short_result->find("b.");
        EXPECT_TRUE(*long_result == c.short_result->substr(0, head) + filler + c.short_result->substr(head))
            << c.before << c.after;
    }
    EXPECT_TRUE(weburl::domain_to_ascii(repeat("\xC3\xA9.", 3000)) == repeat("xn--9ca.", 3000));
}

}  // namespace
