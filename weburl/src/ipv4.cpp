#include "ipv4.hpp"

#include <array>
#include <cstddef>

#include "ascii.hpp"

namespace weburl::detail {
namespace {

// Above every value an IPv4 address part may have, so that a value saturated here is out of
// range wherever it stands, while the saturation keeps 10^6 digits from overflowing.
constexpr std::uint64_t saturated = std::uint64_t{1} << 33;

// The IPv4 number parser, with values saturated at `saturated`; none on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // "0x" and "0X" alone are IPv4 numbers: zero.
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > saturated) value = saturated;
    }
    return value;
}

}  // namespace

bool ends_in_a_number(std::string_view input) {
    if (!input.empty() && input.back() == '.') input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // "Strictly split" on '.', allowing for one trailing empty part, which is dropped; more than
    // four parts fail, so there is no need to look past the fifth.
    std::array<std::string_view, 5> parts;
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        if (count == parts.size()) return std::nullopt;
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts[count++] = input.substr(start);
            break;
        }
        parts[count++] = input.substr(start, dot - start);
        start = dot + 1;
    }
    if (parts[count - 1].empty() && count > 1) --count;
    if (count > 4) return std::nullopt;

    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < count; ++i) {
        const auto number = parse_ipv4_number(parts[i]);
        if (!number) return std::nullopt;
        numbers[i] = *number;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last number fills the bytes the other numbers leave: 256^(5 - count).
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

void append_ipv4(std::string& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
}

}  // namespace weburl::detail
