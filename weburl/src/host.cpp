/*
 * Parses a host and appends its serialization. The input can be a bracketed IPv6 address, an
 * opaque host for URLs that are not special, or a domain. A domain is percent-decoded only when it
 * contains '%' and is converted to ASCII by append_domain. If its last label counts as a number,
 * the whole text is then reparsed as IPv4 and rewritten in dotted-decimal form.
 */
#include "host.hpp"

#include "ascii.hpp"
#include "domain.hpp"
#include "ipv4.hpp"
#include "ipv6.hpp"
#include "percent_encoding.hpp"

namespace weburl::detail {

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

namespace {

// Forbidden code points are checked before anything is written, so a failure leaves out unchanged.
// Empty input gives HostType::empty.
std::expected<HostType, ParseError> append_opaque_host(std::string& out, std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) return std::unexpected(ParseError::invalid_host_character);
    }
    append_percent_encoded(out, input, c0_control_set);
    return input.empty() ? HostType::empty : HostType::opaque;
}

}  // namespace

std::expected<HostType, ParseError> append_host(std::string& out, std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::unexpected(ParseError::invalid_ipv6);
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(ParseError::invalid_ipv6);
        // The output is written only after parse_ipv6 succeeds, and the brackets stripped for
        // parsing are put back around the serialized address.
        out += '[';
        append_ipv6(out, *address);
        out += ']';
        return HostType::ipv6;
    }
    // Opaque handling comes after the bracket case, so non-special URLs also get parsed IPv6
    // hosts.
    if (is_opaque) return append_opaque_host(out, input);

    const std::size_t start = out.size();
    if (input.find('%') == std::string_view::npos) {
        if (auto error = append_domain(out, input)) return std::unexpected(*error);
    } else {
        std::string decoded;
        append_percent_decoded(decoded, input);
        if (auto error = append_domain(out, decoded)) return std::unexpected(*error);
    }

    const std::string_view ascii_domain = std::string_view(out).substr(start);
    // "example.com" stays a domain. "foo.1" ends in a number, so parse_ipv4 fails on "foo" and the
    // host is rejected.
    if (!ends_in_a_number(ascii_domain)) return HostType::domain;
    const auto ipv4 = parse_ipv4(ascii_domain);
    out.resize(start);
    if (!ipv4) return std::unexpected(ParseError::invalid_ipv4);
    append_ipv4(out, *ipv4);
    return HostType::ipv4;
}

}  // namespace weburl::detail
