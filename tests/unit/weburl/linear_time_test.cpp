// Parsing must take time linear in the input: a page can hand the client a URL of any length.
// Each shape is timed at 100 KB and at 1 MB; a linear parser takes about 10 times as long for
// the second (a bit more, as 1 MB fits no cache), a quadratic one about 100 times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "weburl/weburl.hpp"

namespace {

using weburl::Url;

std::string repeat(std::string_view text, std::size_t total_size) {
  std::string out;
  out.reserve(total_size + text.size());
  while (out.size() < total_size) out += text;
  return out;
}

// Best of a few runs, to keep a busy machine from making a linear parser look slow.
double seconds_for(const std::function<void()>& work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

struct Shape {
  const char* name;
  std::function<std::string(std::size_t)> make;
};

const Shape shapes[] = {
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
    {"non-ASCII host",
     [](std::size_t n) { return "https://" + repeat("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.", n) + "/"; }},
    {"non-ASCII host, long labels",
     [](std::size_t n) { return "https://" + repeat(repeat("\xE2\x98\x95", 150) + ".", n) + "/"; }},
    {"one non-ASCII host label", [](std::size_t n) { return "https://" + repeat("\xC3\xA9", n) + "/"; }},
    {"right-to-left host labels",
     [](std::size_t n) { return "https://" + repeat("\xD7\x90\xD7\x91.", n) + "/"; }},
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

TEST(LinearTime, ParseScalesLinearly) {
  constexpr std::size_t small = 100 * 1024;
  constexpr std::size_t large = 1024 * 1024;
  for (const Shape& shape : shapes) {
    const std::string small_input = shape.make(small);
    const std::string large_input = shape.make(large);
    // The serialization is parsed too: it can be longer than the input, e.g. percent-encoded.
    const auto parse_twice = [](const std::string& input) {
      return [&input] {
        const auto url = Url::parse(input);
        if (url) (void)Url::parse(url->href());
      };
    };
    const double small_time = seconds_for(parse_twice(small_input));
    const double large_time = seconds_for(parse_twice(large_input));
    // Caches make 1 MB slower per byte than 100 KB; a few milliseconds of slack absorb timer
    // noise at the small size.
    EXPECT_LT(large_time, 40 * small_time + 0.005)
        << shape.name << ": " << small_time << " s at 100 KB, " << large_time << " s at 1 MB";
    EXPECT_LT(large_time, 2.0) << shape.name;
  }
}

TEST(LinearTime, FormUrlencodedScalesLinearly) {
  const std::string small_input = repeat("a+b=%C3%A9&&", 100 * 1024);
  const std::string large_input = repeat("a+b=%C3%A9&&", 1024 * 1024);
  const auto work = [](const std::string& input) {
    return [&input] {
      (void)weburl::parse_form_urlencoded(input);
      (void)weburl::query_value(input, "missing");
    };
  };
  const double small_time = seconds_for(work(small_input));
  const double large_time = seconds_for(work(large_input));
  EXPECT_LT(large_time, 40 * small_time + 0.005) << small_time << " s, " << large_time << " s";
}

TEST(LinearTime, RelativeAgainstALargeBase) {
  const auto small_base = Url::parse("https://velto.app/" + repeat("a/", 50 * 1024) + "?" + repeat("q", 50 * 1024));
  const auto large_base = Url::parse("https://velto.app/" + repeat("a/", 512 * 1024) + "?" + repeat("q", 512 * 1024));
  ASSERT_TRUE(small_base && large_base);
  const double small_time = seconds_for([&] { (void)small_base->join("../b?x#y"); });
  const double large_time = seconds_for([&] { (void)large_base->join("../b?x#y"); });
  EXPECT_LT(large_time, 40 * small_time + 0.005) << small_time << " s, " << large_time << " s";
}

}  // namespace
