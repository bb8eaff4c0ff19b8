#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weburl {

// The application/x-www-form-urlencoded parser: the name-value pairs of `input` in order, split
// on '&' (empty sequences skipped) and at the first '=', with '+' as space, percent-decoded and
// UTF-8 decoded (invalid bytes become U+FFFD). Names and values are UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// The application/x-www-form-urlencoded byte serializer for one text: ASCII letters, digits and
// "*-._" stay, space becomes '+', every other byte becomes %XX (upper case).
std::string form_urlencode(std::string_view text);

// "name=value" pairs, each side form_urlencode()d, joined with '&'.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

// In a query (without its '?'), the decoded value of the first pair whose decoded name equals
// `key` exactly; none when no pair has that name.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace weburl
