#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

// The "ends in a number checker": true when the last label of the ASCII domain `input` (a
// trailing '.' aside) is all digits or parses as an IPv4 number, so `input` must be an IPv4
// address or nothing.
bool ends_in_a_number(std::string_view input);

// The IPv4 parser: the address `input` denotes, with decimal, octal ("0" prefix) and hex ("0x")
// parts and the shorter forms ("1.2" = 1.0.0.2), or none.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);

// Appends the IPv4 serializer's dotted-decimal form of `address`.
void append_ipv4(std::string& out, std::uint32_t address);

}  // namespace weburl::detail
