#pragma once

#include <string>
#include <string_view>

namespace weburl::detail {

// UTS 46 ToASCII of the well-formed UTF-8 `domain`, appended to `out`, with CheckBidi,
// CheckJoiners, nontransitional processing and no IgnoreInvalidPunycode. With `be_strict` false
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are off; with true they are on.
// Returns false when UTS 46 records an error.
bool uts46_to_ascii(std::string& out, std::string_view domain, bool be_strict);

}  // namespace weburl::detail
