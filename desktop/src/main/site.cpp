#include "site.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

#include <appshell/error.hpp>

namespace velto_desktop {

weburl::Url site_url() {
    auto parsed = weburl::Url::parse(std::string(DEFAULT_SITE_URL));
    if (!parsed) appshell::stop(std::string("VELTO_URL must be a URL: ") + std::string(weburl::describe(parsed.error())));
    return std::move(*parsed);
}

std::string site_base(const weburl::Url& site) {
    std::string text = site.href();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

namespace {

// Characters that would be invisible or break the line in a script: written as \u{...}.
bool needs_unicode_escape(UChar32 c) {
    if (c == ' ') return false;
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string javascript_string_literal(std::string_view text) {
    std::string out = "\"";
    int32_t i = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;  // a URL's text is ASCII; anything else is replaced, never copied broken
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(c)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
            out += escape;
        } else if (c == 0xFFFD && bytes[start] != 0xEF) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out += '"';
    return out;
}

std::string site_url_script(std::string_view site_base) {
    return "window.__VELTO_URL__ = " + javascript_string_literal(site_base) + ";";
}

}  // namespace velto_desktop
