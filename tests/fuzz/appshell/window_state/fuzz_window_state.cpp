// Any bytes as a window-state file: reading never fails, keeps only entries within bounds, and what
// it read survives being written and read again unchanged.
//
// Run: fuzz_window_state -max_total_time=60 CORPUS_DIR tests/fuzz/appshell/window_state/corpus

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "appshell/plugins/window_state.hpp"

namespace {

using appshell::WindowGeometry;
using appshell::plugins::parse_window_state;
using appshell::plugins::serialize_window_state;

// Prints the check that failed, the whole input and a detail, then aborts so the fuzzer keeps the
// input as a crash; the precisions bound each print to its view's length, since a view need not
// end in a zero.
[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()), input.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// Gathers every member the round trip compares into one tuple, so two geometries compare with a
// single !=; a member left out here goes unchecked.
auto fields(const WindowGeometry& g) {
    return std::tuple(g.x, g.y, g.has_position, g.width, g.height, g.maximized, g.fullscreen, g.visible, g.decorated);
}

// Coordinates must lie within ±2^20 (±1048576) and width and height within 1..2^16 (1..65536); a
// width of 0 read from the input fails the run.
bool plausible(const WindowGeometry& g) {
    constexpr int coordinate = 1 << 20, extent = 1 << 16;
    return g.x >= -coordinate && g.x <= coordinate && g.y >= -coordinate && g.y <= coordinate && g.width >= 1 &&
           g.width <= extent && g.height >= 1 && g.height <= extent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Any bytes must parse; the result maps each label to one geometry.
    auto windows = parse_window_state(input);
    for (const auto& [label, geometry] : windows) {
        if (!plausible(geometry)) fail("an entry out of bounds was read", input, label);
    }

    // Whatever was read, written and read back, must give the same labels with the same fields.
    auto text = serialize_window_state(windows);
    auto again = parse_window_state(text);
    if (again.size() != windows.size()) fail("entries lost in a round trip", input, text);
    for (const auto& [label, geometry] : windows) {
        auto found = again.find(label);
        if (found == again.end()) fail("a label lost in a round trip", input, label);
        if (fields(found->second) != fields(geometry)) fail("an entry changed in a round trip", input, text);
    }
    // Writing what was read back must give the same text again.
    if (serialize_window_state(again) != text) fail("writing is not stable", input, text);
    return 0;
}
