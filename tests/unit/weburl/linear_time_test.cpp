// Parsing must do work linear in the input: a page can hand the client a URL of any length.
// The work is counted, not timed, so that a busy machine cannot change the outcome: what the
// parser and the serializer allocate while they run (bytes, and how many allocations) is the
// same on every machine for the same build. Each shape is parsed at 100 KB and at 1 MB; linear
// work allocates about 10 times as much for the second (geometric growth of a buffer puts it
// anywhere from 5 to 20 times), quadratic copying about 100 times. How long it takes is a figure
// for people, in bench/ (url_parse_scaling).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "linear_shapes.hpp"
#include "weburl/weburl.hpp"

namespace {

// What this thread allocated while counting was on. Only the test's own thread counts, so
// GoogleTest's and the runtime's other allocations stay out.
struct Allocations {
    bool counting = false;
    std::size_t calls = 0;
    std::size_t bytes = 0;
};
thread_local Allocations allocations;

}  // namespace

// The replaceable global allocation and deallocation functions (operator new[] and delete[] call
// them). All of one pair are replaced, so that a sanitizer's own never frees what these gave.
namespace {
void* counted_allocation(std::size_t size) noexcept {
    if (allocations.counting) {
        ++allocations.calls;
        allocations.bytes += size;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* memory = counted_allocation(size)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using weburl::Url;
using weburl_test::repeat;

Allocations count(const std::function<void()>& work) {
    allocations = Allocations{true, 0, 0};
    work();
    Allocations counted = allocations;
    allocations = Allocations{};
    return counted;
}

// Linear: at most 25 times the work for 10 times the input, with a little slack for what a
// parse costs whatever its size.
void expect_linear(const char* what, const Allocations& small, const Allocations& large) {
    EXPECT_LE(large.bytes, 25 * small.bytes + 4096)
        << what << ": " << small.bytes << " bytes allocated at 100 KB, " << large.bytes << " at 1 MB";
    EXPECT_LE(large.calls, 25 * small.calls + 64)
        << what << ": " << small.calls << " allocations at 100 KB, " << large.calls << " at 1 MB";
}

TEST(LinearTime, ParseScalesLinearly) {
    constexpr std::size_t small = 100 * 1024;
    constexpr std::size_t large = 1024 * 1024;
    for (const auto& shape : weburl_test::linear_shapes) {
        const std::string small_input = shape.make(small);
        const std::string large_input = shape.make(large);
        // The serialization is parsed too: it can be longer than the input, e.g. percent-encoded.
        const auto parse_twice = [](const std::string& input) {
            return [&input] {
                const auto url = Url::parse(input);
                if (url) (void)Url::parse(url->href());
            };
        };
        expect_linear(shape.name, count(parse_twice(small_input)), count(parse_twice(large_input)));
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
    expect_linear("form-urlencoded", count(work(small_input)), count(work(large_input)));
}

TEST(LinearTime, RelativeAgainstALargeBase) {
    const auto small_base = Url::parse("https://velto.app/" + repeat("a/", 50 * 1024) + "?" + repeat("q", 50 * 1024));
    const auto large_base = Url::parse("https://velto.app/" + repeat("a/", 512 * 1024) + "?" + repeat("q", 512 * 1024));
    ASSERT_TRUE(small_base && large_base);
    expect_linear("relative against a large base", count([&] { (void)small_base->join("../b?x#y"); }),
                  count([&] { (void)large_base->join("../b?x#y"); }));
}

// The counting itself: a quadratic way of building a text must show up as one.
TEST(LinearTime, CountingTellsQuadraticCopyingFromLinearWork) {
    const auto quadratic = [](std::size_t n) {
        return [n] {
            std::string text;
            for (std::size_t i = 0; i < n / 1024; ++i) text = text + std::string(1024, 'a');
        };
    };
    const auto small = count(quadratic(100 * 1024)), large = count(quadratic(1024 * 1024));
    EXPECT_GT(large.bytes, 25 * small.bytes + 4096);
}

}  // namespace
