/*
 * Maps a lower-case scheme name to its special scheme type, maps that type to a default port, and
 * combines the two for a scheme given by name.
 */
#include "scheme.hpp"

#include "weburl/url.hpp"

namespace weburl {
namespace detail {

SchemeType classify_scheme(std::string_view scheme) {
    if (scheme == "https") return SchemeType::https;
    if (scheme == "http") return SchemeType::http;
    if (scheme == "file") return SchemeType::file;
    if (scheme == "wss") return SchemeType::wss;
    if (scheme == "ws") return SchemeType::ws;
    if (scheme == "ftp") return SchemeType::ftp;
    // Matching is exact and case-sensitive, so "HTTP" gives other.
    return SchemeType::other;
}

std::optional<std::uint16_t> default_port(SchemeType type) {
    switch (type) {
    case SchemeType::http:
    case SchemeType::ws:
        return 80;
    case SchemeType::https:
    case SchemeType::wss:
        return 443;
    case SchemeType::ftp:
        return 21;
    case SchemeType::file:
    case SchemeType::other:
        // file is special but has no default port, so it falls through to the empty result along
        // with other.
        break;
    }
    return std::nullopt;
}

}  // namespace detail

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    return detail::default_port(detail::classify_scheme(scheme));
}

}  // namespace weburl
