#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace weburl::detail {

enum class SchemeType : std::uint8_t { other, ftp, file, http, https, ws, wss };

// The special scheme `scheme` (lower case) is, or other.
SchemeType classify_scheme(std::string_view scheme);

constexpr bool is_special(SchemeType type) { return type != SchemeType::other; }

// The Standard's default port of a scheme type; none for file and other.
std::optional<std::uint16_t> default_port(SchemeType type);

}  // namespace weburl::detail
