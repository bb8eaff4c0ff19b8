#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl::detail {

// U+0000, tab, LF, CR, space, and # / : < > ? @ [ \ ] ^ |.
bool is_forbidden_host_code_point(char c);

// The host parser on `input` (`is_opaque` for URLs that are not special): appends the host
// serializer's output to `out` and returns the host's type, or returns why there is no host
// (leaving `out` as it was).
std::expected<HostType, ParseError> append_host(std::string& out, std::string_view input, bool is_opaque);

}  // namespace weburl::detail
