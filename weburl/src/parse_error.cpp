/*
 * Maps each ParseError to a short English message.
 */
#include "weburl/url.hpp"

namespace weburl {

// The returned views point at string literals, so they stay valid for the whole program.
std::string_view describe(ParseError error) {
    switch (error) {
    case ParseError::relative_url_without_base:
        return "relative URL without a base";
    case ParseError::relative_url_against_opaque_path:
        return "relative URL against a URL with an opaque path";
    case ParseError::empty_host:
        return "empty host";
    case ParseError::invalid_port:
        return "invalid port number";
    case ParseError::invalid_ipv4:
        return "invalid IPv4 address";
    case ParseError::invalid_ipv6:
        return "invalid IPv6 address";
    case ParseError::invalid_domain_character:
        return "invalid domain character";
    case ParseError::invalid_host_character:
        return "invalid host character";
    case ParseError::invalid_international_domain:
        return "invalid international domain name";
    }
    // Reached for a value that matches no case, such as one cast from an out-of-range integer.
    return "unknown URL parse error";
}

}  // namespace weburl
