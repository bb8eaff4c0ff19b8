#include "site.hpp"

#include <cstdint>
#include <cstdio>

#include <appshell/error.hpp>

namespace velto_desktop {

weburl::Url site_url() {
    // Parsed once a run, at the first call (in set-up): the text is fixed, so every parse would give
    // the same URL. Each caller gets its own copy.
    static const weburl::Url site = [] {
        auto parsed = weburl::Url::parse(std::string(DEFAULT_SITE_URL));
        if (!parsed)
            appshell::stop(std::string("VELTO_URL must be a URL: ") + std::string(weburl::describe(parsed.error())));
        return std::move(*parsed);
    }();
    return site;
}

std::string site_base(const weburl::Url& site) {
    std::string text = site.href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

namespace {

// The code point of the UTF-8 sequence at `at`, and its length; U+FFFD and 1 for a broken one.
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return {0xFFFD, 1};
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
    return {code, length};
}

void append_unicode_escape(std::string& out, std::uint32_t code) {
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code));
    out += escape;
}

}  // namespace

// What it is given is a parsed URL's text, which is printable ASCII; the few characters that would
// end the literal or the line are escaped. Anything beyond ASCII, which no URL's text holds, is
// written as an escape too, so that the script stays one line of ASCII whatever it is given.
std::string javascript_string_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            auto [code, length] = next_code_point(text, i);
            append_unicode_escape(out, code);
            i += length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                append_unicode_escape(out, c);
            else
                out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

std::string site_url_script(std::string_view site_base) {
    return "window.__VELTO_URL__ = " + javascript_string_literal(site_base) + ";";
}

}  // namespace velto_desktop
