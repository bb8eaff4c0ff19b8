/*
 * Parses a major.minor.patch version with optional pre-release and build parts. Build metadata
 * after the first '+' is cut off first, then the pre-release after the first '-' in what remains.
 * A '-' inside the build part is therefore never read as a pre-release. The numbers are checked
 * last, and the first bad one is reported.
 */
#include "appshell/semver.hpp"

#include <charconv>

namespace appshell {
namespace {

bool is_identifier_text(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    // Using <= lets a trailing dot yield a final empty identifier, which the end == start check
    // refuses: "rc." fails, as does "a..b".
    while (start <= text.size()) {
        auto end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        if (end == start) return false;
        for (char c : text.substr(start, end - start)) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

std::expected<std::uint64_t, Error> number(std::string_view text, std::string_view what) {
    std::uint64_t value = 0;
    // Leading zeros are refused, but a lone "0" is allowed.
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::unexpected(Error{"invalid " + std::string(what) + " version number"});
    // from_chars refuses signs and values beyond 64 bits, and the end check refuses trailing text
    // such as "3a".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::unexpected(Error{"invalid " + std::string(what) + " version number"});
    return value;
}

}  // namespace

std::expected<SemVer, Error> parse_semver(std::string_view text) {
    SemVer version;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!is_identifier_text(version.build)) return std::unexpected(Error{"invalid build metadata"});
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        if (!is_identifier_text(version.pre_release)) return std::unexpected(Error{"invalid pre-release"});
        text = text.substr(0, dash);
    }
    auto first = text.find('.');
    auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
        return std::unexpected(Error{"expected major.minor.patch"});
    auto major = number(text.substr(0, first), "major");
    auto minor = number(text.substr(first + 1, second - first - 1), "minor");
    auto patch = number(text.substr(second + 1), "patch");
    if (!major) return std::unexpected(major.error());
    if (!minor) return std::unexpected(minor.error());
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace appshell
