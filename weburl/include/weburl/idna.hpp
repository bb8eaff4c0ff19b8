#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace weburl {

// The URL Standard's domain parser ("domain to ASCII") on a UTF-8 domain: the ASCII domain, or
// none on failure. With `be_strict` false an ASCII domain is only lower-cased; with true, UTS 46
// also checks hyphens, STD3 rules and DNS lengths.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace weburl
