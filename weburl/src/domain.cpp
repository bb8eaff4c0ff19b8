#include "domain.hpp"

#include "ascii.hpp"
#include "host.hpp"
#include "utf8.hpp"
#include "uts46.hpp"
#include "weburl/idna.hpp"

namespace weburl {
namespace detail {

bool is_forbidden_domain_code_point(char c) {
    return is_forbidden_host_code_point(c) || static_cast<unsigned char>(c) <= 0x1F || c == '%' || c == '\x7F';
}

std::optional<ParseError> append_domain(std::string& out, std::string_view domain) {
    const std::size_t start = out.size();
    bool ascii = true;
    for (char c : domain) ascii = ascii && is_ascii(c);
    if (ascii) {
        // "When beStrict is false and domain is an ASCII string, the algorithm returns domain
        // lowercased regardless of Unicode ToASCII's outcome, due to web compatibility." So ASCII
        // hosts, "xn--" labels included, never need ICU.
        for (char c : domain) {
            if (is_forbidden_domain_code_point(c)) {
                out.resize(start);
                return ParseError::invalid_domain_character;
            }
            out += to_ascii_lower(c);
        }
    } else {
        // Bytes that are no UTF-8 would decode to U+FFFD, which ToASCII rejects.
        if (!is_valid_utf8(domain) || !uts46_to_ascii(out, domain, false)) {
            return ParseError::invalid_international_domain;
        }
        for (std::size_t i = start; i < out.size(); ++i) {
            if (is_forbidden_domain_code_point(out[i])) {
                out.resize(start);
                return ParseError::invalid_domain_character;
            }
        }
    }
    if (out.size() == start) return ParseError::invalid_international_domain;
    return std::nullopt;
}

}  // namespace detail

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    std::string result;
    if (be_strict) {
        if (!detail::is_valid_utf8(domain) || !detail::uts46_to_ascii(result, domain, true)) {
            return std::nullopt;
        }
        return result;
    }
    if (detail::append_domain(result, domain)) return std::nullopt;
    return result;
}

}  // namespace weburl
