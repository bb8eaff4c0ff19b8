// The WPT domain-to-ASCII cases: toascii.json as WPT's toascii.any.js parses them (the setter
// variants need setters, which this library does not have), and IdnaTestV2 as IdnaTestV2.any.js.

#include <gtest/gtest.h>

#include <string>

#include "weburl/weburl.hpp"
#include "wpt_report.hpp"

namespace {

using nlohmann::json;
using weburl::Url;

// Parses "https://" + host + "/x" and checks it fails, or has `expected` as host.
void check_host(weburl_test::WptReport& report, const std::string& host, const json& expected) {
    const auto url = Url::parse("https://" + host + "/x");
    if (expected.is_null()) {
        if (url) report.fail("failure", "parses as \"" + weburl_test::printable(url->href()) + "\"");
        return;
    }
    if (!url) {
        report.fail("host", "fails: " + std::string(weburl::describe(url.error())));
        return;
    }
    const std::string output = expected.get<std::string>();
    report.expect_eq("host", output, url->host().value_or(""));
    report.expect_eq("pathname", "/x", url->path());
    report.expect_eq("href", "https://" + output + "/x", url->href());
}

TEST(WptIdna, ToAscii) {
    WEBURL_LOAD_WPT(cases, "toascii.json");
    weburl_test::WptReport report("toascii.json");
    for (const json& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        report.begin(input);
        check_host(report, input, test.at("output"));
        // The domain parser alone agrees: no input here is percent-encoded or an IPv4 address.
        const auto ascii = weburl::domain_to_ascii(input);
        if (test.at("output").is_null()) {
            if (ascii) report.fail("domain_to_ascii", "gives \"" + weburl_test::printable(*ascii) + "\"");
        } else if (!ascii) {
            report.fail("domain_to_ascii", "fails");
        } else {
            report.expect_eq("domain_to_ascii", test.at("output").get<std::string>(), *ascii);
        }
    }
}

void run_idna_cases(const std::string& name, const json& cases) {
    weburl_test::WptReport report(name);
    for (const json& test : cases) {
        if (!test.is_object()) continue;
        const std::string input = test.at("input").get<std::string>();
        report.begin(input);
        if (input.empty()) {
            report.skip();  // as IdnaTestV2.any.js does: "https:///x" is no test of the domain
            continue;
        }
        // Code points that would end the host are percent-encoded so that they reach the host
        // parser, as IdnaTestV2.any.js does.
        std::string host;
        for (char c : input) {
            switch (c) {
            case ':':
                host += "%3A";
                break;
            case '/':
                host += "%2F";
                break;
            case '?':
                host += "%3F";
                break;
            case '#':
                host += "%23";
                break;
            case '\\':
                host += "%5C";
                break;
            default:
                host += c;
            }
        }
        check_host(report, host, test.at("output"));
    }
}

TEST(WptIdna, IdnaTestV2) {
    WEBURL_LOAD_WPT(cases, "IdnaTestV2.json");
    run_idna_cases("IdnaTestV2.json", cases);
}

TEST(WptIdna, IdnaTestV2Removed) {
    WEBURL_LOAD_WPT(cases, "IdnaTestV2-removed.json");
    run_idna_cases("IdnaTestV2-removed.json", cases);
}

}  // namespace
