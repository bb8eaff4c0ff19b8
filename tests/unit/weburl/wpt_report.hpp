#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "wpt_data.hpp"

namespace weburl_test {

// WPT cases this library is known not to pass, by file and input, with the reason. Keep it
// empty: a case listed here that passes is reported too, so the list cannot go stale.
inline const std::map<std::pair<std::string, std::string>, std::string>& expected_failures() {
    // ICU 72 (Debian 12) knows Unicode 15.0; these inputs hold CJK Unified Ideographs Extension J
    // (U+323B0 to U+3347F), new in Unicode 17.0, which UTS 46 17.0 has as valid and ICU 72 as
    // unassigned, so disallowed. An ICU with Unicode 17 data passes them.
    static const std::string cjk_extension_j = "ICU 72 has no Unicode 17.0 CJK Extension J";
    static const std::map<std::pair<std::string, std::string>, std::string> list = {
        {{"IdnaTestV2.json",
          "\xF0\xB2\xA4\xB1"
          "20.\xE9\x9F\xB3.\xEA\xA1\xA6"
          "1."},
         cjk_extension_j},
        {{"IdnaTestV2.json",
          "\xF0\xB2\xAE\x9A"
          "9\xEA\x8D\xA9\xE1\x9F\x93.ss"},
         cjk_extension_j},
        {{"IdnaTestV2.json",
          "\xF0\xB2\xAE\x9A"
          "9\xEA\x8D\xA9\xE1\x9F\x93.SS"},
         cjk_extension_j},
    };
    return list;
}

// Tallies one WPT file's cases and reports each failing one with its input and field.
class WptReport {
public:
    explicit WptReport(std::string file) : file_(std::move(file)) {}
    WptReport(const WptReport&) = delete;
    WptReport& operator=(const WptReport&) = delete;

    // Starts a case; mismatches reported until the next begin() belong to it.
    void begin(std::string_view input) {
        finish_case();
        input_ = input;
        case_failed_ = false;
        in_case_ = true;
        ++total_;
    }

    // Records that `field` is `actual` where `expected` was wanted, unless they are equal.
    void expect_eq(std::string_view field, std::string_view expected, std::string_view actual) {
        if (expected == actual) return;
        fail(field, "expected \"" + printable(expected) + "\", got \"" + printable(actual) + "\"");
    }

    void fail(std::string_view field, const std::string& what) {
        case_failed_ = true;
        if (expected_failures().contains({file_, input_})) return;
        ADD_FAILURE() << file_ << ": input \"" << printable(input_) << "\": " << field << ": " << what;
    }

    void skip() {
        in_case_ = false;
        --total_;
        ++skipped_;
    }

    ~WptReport() {
        finish_case();
        std::cout << file_ << ": " << passed_ << " of " << total_ << " cases passed";
        if (skipped_ != 0) std::cout << " (" << skipped_ << " skipped)";
        std::cout << std::endl;
    }

private:
    void finish_case() {
        if (!in_case_) return;
        in_case_ = false;
        const bool listed = expected_failures().contains({file_, input_});
        if (!case_failed_) ++passed_;
        if (listed && !case_failed_) {
            ADD_FAILURE() << file_ << ": input \"" << printable(input_)
                          << "\" passes but is in the expected-failure list";
        }
    }

    std::string file_;
    std::string input_;
    bool case_failed_ = false;
    bool in_case_ = false;
    int total_ = 0;
    int passed_ = 0;
    int skipped_ = 0;
};

}  // namespace weburl_test
