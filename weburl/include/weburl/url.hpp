#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace weburl {

namespace detail {
class Parser;
}

// Why a text is not a URL. Each kind is one class of failure of the URL Standard's basic URL
// parser; the validation errors that do not stop parsing are not reported.
enum class ParseError : std::uint8_t {
    relative_url_without_base,         // no scheme, and no base to resolve against
    relative_url_against_opaque_path,  // no scheme, and the base (e.g. "mailto:x") has an opaque path
    empty_host,                        // "https://", "https://user@/", "https://:443"
    invalid_port,                      // not all digits, or above 65535
    invalid_ipv4,                      // ends in a number but is no IPv4 address, e.g. "1.2.3.09"
    invalid_ipv6,                      // "[...]" that is no IPv6 address, or a missing ']'
    invalid_domain_character,          // a forbidden domain code point, e.g. "a^b" or "a%20b"
    invalid_host_character,            // a forbidden host code point in a non-special URL's host
    invalid_international_domain,      // UTS 46 ToASCII rejects the domain
};

// A short human name of the failure, e.g. "relative URL without a base".
std::string_view describe(ParseError error);

// The kind of a URL's host.
enum class HostType : std::uint8_t { none, empty, domain, ipv4, ipv6, opaque };

// A URL's origin. An opaque origin has empty fields.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;  // serialized host
    std::optional<std::uint16_t> port;

    // "scheme://host[:port]", or "null" when opaque.
    std::string serialize() const;
    // Same origin: tuple origins with equal scheme, host and port. An opaque origin equals no
    // origin, not even itself, as no two opaque origins can be told to be the same one here.
    bool operator==(const Origin& other) const;
};

// The default port of a special scheme: 80 for http and ws, 443 for https and wss, 21 for ftp;
// none for any other scheme (file included).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A parsed URL. It keeps its serialization and the offsets of its components in it, so every
// getter is a view into href().
class Url {
public:
    // Parses `input` per the basic URL parser, against `base` when given. Any byte string is
    // accepted; bytes that are not valid UTF-8 are percent-encoded one by one where the Standard
    // percent-encodes code points, and make a domain fail as U+FFFD would.
    static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

    // The serialization (the URL serializer's output), e.g. "https://velto.app/".
    const std::string& href() const { return href_; }
    // The scheme, lower case, without ':'.
    std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
    // Percent-encoded username; empty when there is none.
    std::string_view username() const;
    // Percent-encoded password; empty when there is none.
    std::string_view password() const;
    // The serialized host (an IPv6 address in brackets), possibly empty; none when the URL has
    // no host, as in "mailto:a@b" or "velto:auth".
    std::optional<std::string_view> host() const;
    // What kind of host host() is.
    HostType host_type() const { return host_type_; }
    // The explicit port; none when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // port(), or the scheme's default port when there is no explicit one.
    std::optional<std::uint16_t> port_or_default() const;
    // The URL path serializer's output: "/"-joined segments, or an opaque path as it is.
    std::string_view path() const;
    // The query without '?'; none when the URL has no query (empty when it ends in a bare '?').
    std::optional<std::string_view> query() const;
    // The fragment without '#'; none when the URL has no fragment.
    std::optional<std::string_view> fragment() const;
    // True for the schemes ftp, file, http, https, ws and wss.
    bool is_special() const { return special_; }
    // True when the path is one opaque string rather than segments, as in "mailto:a@b".
    bool has_opaque_path() const { return opaque_path_; }
    // The origin: a tuple for ftp, http(s) and ws(s); for blob the origin of the URL in its path
    // when that is http(s); opaque otherwise, file included.
    Origin origin() const;

    // Appends one application/x-www-form-urlencoded pair to the query: '?' when there is no
    // query, '&' when the query is not empty, nothing when it is empty ("?"); the fragment stays
    // after it.
    void append_pair(std::string_view key, std::string_view value);

    // Parses `reference` against this URL ("joining a path").
    std::expected<Url, ParseError> join(std::string_view reference) const { return parse(reference, this); }

    // Equal when the serializations are.
    bool operator==(const Url& other) const { return href_ == other.href_; }

private:
    friend class detail::Parser;
    Url() = default;

    static constexpr std::size_t npos = std::string::npos;

    std::size_t path_end() const;
    std::size_t query_end() const { return fragment_start_ != npos ? fragment_start_ : href_.size(); }
    // End of what the URL shares with a reference resolved against it before the path: the
    // scheme, credentials, host and port (but not the "/." that guards a host-less path).
    std::size_t authority_end() const { return host_type_ == HostType::none ? host_end_ : path_start_; }

    // href_ = scheme ':' ['//' [username [':' password] '@'] host [':' port]] ['/.'] path
    //         ['?' query] ['#' fragment]
    std::string href_;
    std::size_t scheme_end_ = 0;    // the ':' after the scheme
    std::size_t username_end_ = 0;  // ':' before the password, '@', or host_start_
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0;
    std::size_t path_start_ = 0;
    std::size_t query_start_ = npos;     // the '?'
    std::size_t fragment_start_ = npos;  // the '#'
    std::optional<std::uint16_t> port_;
    HostType host_type_ = HostType::none;
    bool special_ = false;
    bool opaque_path_ = false;
};

}  // namespace weburl
