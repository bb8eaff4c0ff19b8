/*
 * Parses and builds application/x-www-form-urlencoded text. Parsing splits the input on '&' in
 * for_each_sequence and splits each sequence at its first '='. Both halves go through
 * append_form_decoded, which turns '+' into space, percent-decodes, then decodes the bytes as
 * UTF-8 into the output, reusing one scratch buffer. Serializing encodes each name and value with
 * form_urlencode and joins them with '=' and '&'. query_value splits the same way but stops at the
 * first name equal to the key.
 */
#include "weburl/form_urlencoded.hpp"

#include "percent_encoding.hpp"
#include "utf8.hpp"

namespace weburl {
namespace {

// '+' is space before percent-decoding, so "%2B" stays a '+'.
void append_form_decoded(std::string& out, std::string_view bytes, std::string& scratch) {
    // Clearing here lets a caller pass the same scratch buffer for both name and value.
    scratch.clear();
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '+') continue;
        // Each run between '+' signs is decoded on its own, so "a+%2B" yields "a +": the '+' that
        // comes from "%2B" appears only after the '+' pass and is kept.
        detail::append_percent_decoded(scratch, bytes.substr(run_start, i - run_start));
        scratch += ' ';
        run_start = i + 1;
    }
    detail::append_percent_decoded(scratch, bytes.substr(run_start));
    // UTF-8 decoding runs once over all the decoded bytes, because a multi-byte sequence such as
    // "%C3%A9" is split across escapes.
    detail::append_utf8_decoded(out, scratch);
}

// Calls `on_pair(name_bytes, value_bytes)` for each non-empty '&'-separated sequence, until it
// returns false.
template <typename OnPair>
void for_each_sequence(std::string_view input, OnPair on_pair) {
    // start moves one past each '&'. With `<=`, an input ending in '&' yields a last empty
    // sequence, which is skipped like any other.
    for (std::size_t start = 0; start <= input.size();) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view bytes = input.substr(start, end - start);
        start = end + 1;
        if (bytes.empty()) continue;
        const std::size_t equals = bytes.find('=');
        const std::string_view name = bytes.substr(0, equals);
        // A sequence without '=' gets an empty value, so "flag" gives ("flag", ""), and substr(0,
        // npos) keeps the whole sequence as the name.
        const std::string_view value = equals == std::string_view::npos ? std::string_view() : bytes.substr(equals + 1);
        if (!on_pair(name, value)) return;
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    std::string scratch;
    for_each_sequence(input, [&](std::string_view name, std::string_view value) {
        auto& pair = output.emplace_back();
        append_form_decoded(pair.first, name, scratch);
        append_form_decoded(pair.second, value, scratch);
        return true;
    });
    return output;
}

std::string form_urlencode(std::string_view text) {
    std::string output;
    // The output is at least as long as the input, because each byte is copied, replaced by '+',
    // or replaced by a three-byte escape.
    output.reserve(text.size());
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Bytes outside the set are copied in whole runs at the next encoded byte or at the end.
        if (!detail::form_urlencoded_set.contains(c)) continue;
        output.append(text.data() + run_start, i - run_start);
        if (c == ' ') {
            output += '+';
        } else {
            detail::append_percent_encoded_byte(output, static_cast<unsigned char>(c));
        }
        run_start = i + 1;
    }
    output.append(text.data() + run_start, text.size() - run_start);
    return output;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string output;
    for (const auto& [name, value] : pairs) {
        // The output is never empty after a pair, since it holds at least '='. So every pair but
        // the first is preceded by '&'.
        if (!output.empty()) output += '&';
        output += form_urlencode(name);
        output += '=';
        output += form_urlencode(value);
    }
    return output;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    std::optional<std::string> result;
    std::string name;
    std::string scratch;
    for_each_sequence(query, [&](std::string_view name_bytes, std::string_view value_bytes) {
        name.clear();
        append_form_decoded(name, name_bytes, scratch);
        // Names are compared after decoding, so "a+b" and "a%20b" both match the key "a b".
        if (name != key) return true;
        result.emplace();
        append_form_decoded(*result, value_bytes, scratch);
        // Stopping at the first match ignores later pairs with the same name. A match without '='
        // gives an empty string, and no match leaves the result empty.
        return false;
    });
    return result;
}

}  // namespace weburl
