#pragma once

#include <string>
#include <string_view>

namespace weburl::detail {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends "UTF-8 decode without BOM" of `bytes`, as UTF-8: each maximal ill-formed subpart
// becomes U+FFFD, as the Encoding Standard's UTF-8 decoder does; a leading BOM stays.
void append_utf8_decoded(std::string& out, std::string_view bytes);

}  // namespace weburl::detail
