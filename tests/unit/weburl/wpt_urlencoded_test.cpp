// WPT's percent-encoding.json (as percent-encoding.window.js checks it) and the
// application/x-www-form-urlencoded parser cases.

#include <gtest/gtest.h>

#include <string>

#include "weburl/weburl.hpp"
#include "wpt_report.hpp"

namespace {

using nlohmann::json;
using weburl::Url;

TEST(WptEncoding, PercentEncoding) {
    WEBURL_LOAD_WPT(cases, "percent-encoding.json");
    weburl_test::WptReport report("percent-encoding.json");
    int legacy_encodings = 0;
    for (const json& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        report.begin(input);
        // The query is encoded in the document's encoding, the fragment always in UTF-8. This
        // parser has no encoding argument (the client's pages are UTF-8), so only the UTF-8 outputs
        // apply; the legacy encodings' outputs are not checked.
        legacy_encodings += static_cast<int>(test.at("output").size()) - 1;
        const std::string expected = test.at("output").at("utf-8").get<std::string>();
        const auto url = Url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
        if (!url) {
            report.fail("href", "fails");
            continue;
        }
        report.expect_eq("search", expected, url->query().value_or(""));
        report.expect_eq("hash", expected, url->fragment().value_or(""));
    }
    std::cout << "percent-encoding.json: " << legacy_encodings
              << " outputs for legacy (non-UTF-8) encodings not checked: no encoding argument" << std::endl;
}

TEST(WptEncoding, UrlencodedParser) {
    WEBURL_LOAD_WPT(cases, "extra/urlencoded-parser-data.json");
    weburl_test::WptReport report("extra/urlencoded-parser-data.json");
    for (const json& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        report.begin(input);
        const auto pairs = weburl::parse_form_urlencoded(input);
        const json& expected = test.at("output");
        report.expect_eq("pair count", std::to_string(expected.size()), std::to_string(pairs.size()));
        for (std::size_t i = 0; i < expected.size() && i < pairs.size(); ++i) {
            report.expect_eq("name " + std::to_string(i), expected[i][0].get<std::string>(), pairs[i].first);
            report.expect_eq("value " + std::to_string(i), expected[i][1].get<std::string>(), pairs[i].second);
        }
    }
}

}  // namespace
