// The WPT URL parser and serializer cases, run as WPT's url-constructor.any.js and
// failure.html run them.

#include <gtest/gtest.h>

#include <string>

#include "weburl/weburl.hpp"
#include "wpt_report.hpp"

namespace {

using nlohmann::json;
using weburl::Url;

// The search field is '?' plus the query only when the query is non-empty, so a URL ending in a
// bare '?' yields "".
std::string search_of(const Url& url) {
    const auto query = url.query();
    return query && !query->empty() ? "?" + std::string(*query) : "";
}

// The hash is built like search: an empty fragment gives "", not "#".
std::string hash_of(const Url& url) {
    const auto fragment = url.fragment();
    return fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
}

// Compares each field the WPT case lists with the Url getters, mapping them to the JavaScript
// names: protocol gets ':', and host joins hostname and port.
void check_fields(weburl_test::WptReport& report, const json& expected, const Url& url) {
    const std::string hostname(url.host().value_or(""));
    const std::string port = url.port() ? std::to_string(*url.port()) : "";
    report.expect_eq("href", expected.at("href").get<std::string>(), url.href());
    report.expect_eq("protocol", expected.at("protocol").get<std::string>(), std::string(url.scheme()) + ":");
    report.expect_eq("username", expected.at("username").get<std::string>(), url.username());
    report.expect_eq("password", expected.at("password").get<std::string>(), url.password());
    report.expect_eq("host", expected.at("host").get<std::string>(), port.empty() ? hostname : hostname + ":" + port);
    report.expect_eq("hostname", expected.at("hostname").get<std::string>(), hostname);
    report.expect_eq("port", expected.at("port").get<std::string>(), port);
    report.expect_eq("pathname", expected.at("pathname").get<std::string>(), url.path());
    report.expect_eq("search", expected.at("search").get<std::string>(), search_of(url));
    report.expect_eq("hash", expected.at("hash").get<std::string>(), hash_of(url));
    // Only some cases carry origin or searchParams, so those two checks run only when the key is
    // present.
    if (expected.contains("origin")) {
        report.expect_eq("origin", expected.at("origin").get<std::string>(), url.origin().serialize());
    }
    if (expected.contains("searchParams")) {
        // searchParams checks that parsing the query as form data and serializing it again gives
        // the expected text.
        const auto pairs = weburl::parse_form_urlencoded(url.query().value_or(""));
        report.expect_eq("searchParams", expected.at("searchParams").get<std::string>(),
                         weburl::serialize_form_urlencoded(pairs));
    }
    // The Standard's parser is idempotent: the serialization parses to itself.
    const auto reparsed = Url::parse(url.href());
    if (!reparsed) {
        report.fail("href parsed again", std::string(weburl::describe(reparsed.error())));
    } else {
        report.expect_eq("href parsed again", url.href(), reparsed->href());
    }
}

// Runs one WPT URL file. Entries that are not objects are skipped. A null "base" means the input
// is parsed with no base.
void run_url_cases(const std::string& name, const json& cases) {
    weburl_test::WptReport report(name);
    for (const json& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        report.begin(input);
        // The base is held here so that the pointer &*base passed to parse stays valid for the
        // call.
        std::optional<Url> base;
        if (!test.at("base").is_null()) {
            auto parsed_base = Url::parse(test.at("base").get<std::string>());
            if (!parsed_base) {
                report.fail("base", "does not parse: " + std::string(weburl::describe(parsed_base.error())));
                // A base that does not parse fails the case, and the input is not tried.
                continue;
            }
            base = std::move(*parsed_base);
        }
        const auto url = Url::parse(input, base ? &*base : nullptr);
        // value() gives false when the case has no "failure" key.
        if (test.value("failure", false)) {
            if (url) report.fail("failure", "parses as \"" + weburl_test::printable(url->href()) + "\"");
            // failure.html: what fails against every base fails as a base, i.e. with no base.
            if (!base && Url::parse(input)) report.fail("failure as base", "parses with no base");
            continue;
        }
        if (!url) {
            report.fail("href", "fails: " + std::string(weburl::describe(url.error())));
            continue;
        }
        // Only inputs that parsed reach the field checks; each check reports its own mismatch and
        // does not stop the case.
        check_fields(report, test, *url);
    }
}

TEST(WptUrl, UrlTestData) {
    WEBURL_LOAD_WPT(cases, "urltestdata.json");
    run_url_cases("urltestdata.json", cases);
}

TEST(WptUrl, UrlTestDataAdditions) {
    WEBURL_LOAD_WPT(cases, "newer-upstream-additions/urltestdata-additions.json");
    run_url_cases("newer-upstream-additions/urltestdata-additions.json", cases);
}

// Lone surrogates are loaded as U+FFFD, as JavaScript passes them to the parser.
TEST(WptUrl, UrlTestDataJavaScriptOnly) {
    WEBURL_LOAD_WPT(cases, "urltestdata-javascript-only.json");
    run_url_cases("urltestdata-javascript-only.json", cases);
}

// Uses the same runner as the other files, with lone surrogates already turned into U+FFFD by
// load_wpt_json.
TEST(WptUrl, UrlTestDataJavaScriptOnlyAdditions) {
    WEBURL_LOAD_WPT(cases, "newer-upstream-additions/urltestdata-javascript-only-additions.json");
    run_url_cases("newer-upstream-additions/urltestdata-javascript-only-additions.json", cases);
}

}  // namespace
