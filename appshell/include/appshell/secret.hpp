#pragma once
#include <cstddef>
#include <string_view>

namespace appshell {

// Whether two secrets are equal, comparing every byte whatever the first difference, so that the
// time taken tells nothing of where they differ (only whether their lengths do).
inline bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace appshell
