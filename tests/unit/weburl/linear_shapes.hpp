#pragma once
// Shapes of long URL inputs that a parser could take more than linear time on; the linearity
// test and the parser's scaling benchmark (bench/) share them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace weburl_test {

inline std::string repeat(std::string_view text, std::size_t total_size) {
    std::string out;
    out.reserve(total_size + text.size());
    while (out.size() < total_size) out += text;
    return out;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

inline const Shape linear_shapes[] = {
    {"path segments", [](std::size_t n) { return "https://velto.app/" + repeat("ab/", n); }},
    {"one long segment", [](std::size_t n) { return "https://velto.app/" + repeat("a", n); }},
    {"dot segments", [](std::size_t n) { return "https://velto.app/" + repeat("a/../%2e/", n); }},
    {"leading double dots", [](std::size_t n) { return "https://velto.app/" + repeat("../", n); }},
    {"double dots after a long host",
     [](std::size_t n) { return "https://" + repeat("a", n / 2) + "/" + repeat("../", n / 2); }},
    {"drive letter and double dots", [](std::size_t n) { return "file:///C:/" + repeat("../", n); }},
    {"non-ASCII path", [](std::size_t n) { return "https://velto.app/" + repeat("\xC3\xA9", n); }},
    {"host labels", [](std::size_t n) { return "https://" + repeat("velto.", n) + "app/"; }},
    {"one host label", [](std::size_t n) { return "https://" + repeat("a", n) + "/"; }},
    {"digits host", [](std::size_t n) { return "https://" + repeat("1", n) + "/"; }},
    {"hex host", [](std::size_t n) { return "https://0x" + repeat("f", n) + "/"; }},
    {"dotted numbers host", [](std::size_t n) { return "https://" + repeat("1.", n) + "/"; }},
    {"percent-encoded host", [](std::size_t n) { return "https://" + repeat("%41", n) + "/"; }},
    {"non-ASCII host", [](std::size_t n) { return "https://" + repeat("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.", n) + "/"; }},
    {"non-ASCII host, long labels",
     [](std::size_t n) { return "https://" + repeat(repeat("\xE2\x98\x95", 150) + ".", n) + "/"; }},
    {"one non-ASCII host label", [](std::size_t n) { return "https://" + repeat("\xC3\xA9", n) + "/"; }},
    {"right-to-left host labels", [](std::size_t n) { return "https://" + repeat("\xD7\x90\xD7\x91.", n) + "/"; }},
    {"IPv6-ish host", [](std::size_t n) { return "https://[" + repeat("1:", n) + "]/"; }},
    {"opaque host", [](std::size_t n) { return "velto://" + repeat("a", n) + "/"; }},
    {"at signs", [](std::size_t n) { return "https://" + repeat("a@", n) + "velto.app/"; }},
    {"colons in userinfo", [](std::size_t n) { return "https://" + repeat(":", n) + "@velto.app/"; }},
    {"port zeros", [](std::size_t n) { return "https://velto.app:" + repeat("0", n) + "443/"; }},
    {"query pairs", [](std::size_t n) { return "https://velto.app/?" + repeat("a=b&", n); }},
    {"fragment", [](std::size_t n) { return "https://velto.app/#" + repeat("\"x ", n); }},
    {"opaque path with spaces", [](std::size_t n) { return "velto:" + repeat("a ", n) + "#"; }},
    {"host-less path of slashes", [](std::size_t n) { return "velto:/" + repeat("/", n) + "?q"; }},
    {"tabs and newlines", [](std::size_t n) { return "https://velto.app/" + repeat("\t\n", n) + "x"; }},
    {"leading spaces", [](std::size_t n) { return repeat(" ", n) + "https://velto.app/"; }},
    {"long scheme", [](std::size_t n) { return repeat("a", n) + ":x"; }},
    {"scheme-like relative", [](std::size_t n) { return repeat("a", n); }},
};

}  // namespace weburl_test
