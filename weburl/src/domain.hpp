#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "weburl/url.hpp"

namespace weburl::detail {

// "A forbidden domain code point is a forbidden host code point, a C0 control, U+0025 (%), or
// U+007F DELETE."
bool is_forbidden_domain_code_point(char c);

// The domain parser with beStrict false on `domain` (bytes meant as UTF-8): appends the ASCII
// domain to `out`, or returns why there is none (leaving `out` as it was).
std::optional<ParseError> append_domain(std::string& out, std::string_view domain);

}  // namespace weburl::detail
