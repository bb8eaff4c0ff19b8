#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace weburl::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser on the text between '[' and ']': the address, with "::" compression and a
// trailing embedded IPv4 address, or none.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);

// Appends the IPv6 serializer's form of `address` (no brackets): lower-case hex, the first
// longest run of two or more zeros compressed to "::".
void append_ipv6(std::string& out, const Ipv6Address& address);

}  // namespace weburl::detail
