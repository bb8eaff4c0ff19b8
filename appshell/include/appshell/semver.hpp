#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "appshell/error.hpp"

namespace appshell {

// A semantic version: major.minor.patch, an optional pre-release after "-" and build after "+".
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    bool operator==(const SemVer&) const = default;
};

// Parses "1.2.3", "1.2.3-rc.1+b5"; an error names what was wrong.
std::expected<SemVer, Error> parse_semver(std::string_view text);

}  // namespace appshell
