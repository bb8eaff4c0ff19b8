#include "wpt_data.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace weburl_test {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape at `i`, or -1.
long escape_at(const std::string& text, std::size_t i) {
    // An escape takes six characters: a backslash, 'u' and four hex digits. The bound is checked
    // before any of them is indexed.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        if (!is_hex(text[k])) return -1;
    }
    return std::stol(text.substr(i + 2, 4), nullptr, 16);
}

// nlohmann::json rejects lone surrogate escapes, which two IdnaTestV2 inputs and the
// JavaScript-only file have.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that is the last character has nothing after it to form an escape, so it is
        // copied as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const long unit = escape_at(text, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long next = escape_at(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // A high surrogate followed by a low one is a valid pair: both 12-character
                // escapes are copied, and i += 11 plus the loop's ++i moves past all 12.
                out.append(text, i, 12);
                i += 11;
            } else {
                // A high surrogate with no low one after it is replaced; i += 5 plus the loop's
                // ++i skips the 6-character escape.
                out += "\\uFFFD";
                i += 5;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            // Any other escape, "\\" included, is copied whole so its second character is not read as
            // the start of another escape.
            out.append(text, i, 2);
            ++i;
        }
    }
    return out;
}

}  // namespace

std::filesystem::path wpt_dir() {
    // An unset or empty variable falls back to the configured directory.
    if (const char* dir = std::getenv("VELTO_WPT_URL_DIR"); dir != nullptr && *dir != '\0') return dir;
    return VELTO_WPT_URL_DIR;
}

std::optional<nlohmann::json> load_wpt_json(std::string_view relative_path) {
    std::ifstream file(wpt_dir() / relative_path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A malformed file makes nlohmann::json::parse throw rather than return nullopt; nullopt means
    // only that the file could not be opened.
    return nlohmann::json::parse(replace_lone_surrogates(text));
}

std::string printable(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash itself is escaped too, so a "\x" in the output always stands for an
        // escaped byte. For example, byte 0x0A prints as "\x0A".
        if (byte < 0x20 || byte >= 0x7F || c == '\\') {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace weburl_test
