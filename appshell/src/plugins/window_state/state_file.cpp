// The window-state file format. Kept apart from the plugin and free of GLib and POSIX, so that the
// fuzz target can compile this file alone.

#include <cstdint>
#include <optional>

#include "appshell/json.hpp"
#include "appshell/plugins/window_state.hpp"
#include "state_file.hpp"

namespace appshell::plugins {
namespace {

bool in_range(long long value, long long low, long long high) { return value >= low && value <= high; }

// Integers only: a float, even a whole one, is not what this program writes, and refusing it keeps
// NaN, infinities and silent rounding out.
std::optional<int> bounded_int(const Json& entry, const char* key, int low, int high) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
    long long value = 0;
    if (found->is_number_unsigned()) {
        // The parser keeps every non-negative integer unsigned, up to 2^64 - 1.
        auto unsigned_value = found->get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(high)) return std::nullopt;
        value = static_cast<long long>(unsigned_value);
    } else {
        value = found->get<std::int64_t>();
    }
    if (!in_range(value, low, high)) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> boolean(const Json& entry, const char* key) {
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::optional<WindowGeometry> read_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    constexpr int c = window_state_max_coordinate, e = window_state_max_extent;
    auto x = bounded_int(entry, "x", -c, c), y = bounded_int(entry, "y", -c, c);
    auto width = bounded_int(entry, "width", 1, e), height = bounded_int(entry, "height", 1, e);
    auto maximized = boolean(entry, "maximized"), fullscreen = boolean(entry, "fullscreen");
    auto visible = boolean(entry, "visible"), decorated = boolean(entry, "decorated");
    if (!x || !y || !width || !height || !maximized || !fullscreen || !visible || !decorated) return std::nullopt;
    // Optional so that an entry written by hand with only a position still means that position.
    std::optional<bool> has_position = true;
    if (entry.contains("has_position")) has_position = boolean(entry, "has_position");
    if (!has_position) return std::nullopt;
    return WindowGeometry{.x = *x,
                          .y = *y,
                          .has_position = *has_position,
                          .width = *width,
                          .height = *height,
                          .maximized = *maximized,
                          .fullscreen = *fullscreen,
                          .visible = *visible,
                          .decorated = *decorated};
}

}  // namespace

bool window_state_in_bounds(const WindowGeometry& g) {
    constexpr int c = window_state_max_coordinate, e = window_state_max_extent;
    return in_range(g.x, -c, c) && in_range(g.y, -c, c) && in_range(g.width, 1, e) && in_range(g.height, 1, e);
}

std::map<std::string, WindowGeometry> parse_window_state(std::string_view text) noexcept {
    // Everything is caught: the only throw left with exceptions off in the parser is running out of
    // memory, and a window-state file is never worth ending the program for.
    try {
        std::map<std::string, WindowGeometry> windows;
        auto document = Json::parse(text.begin(), text.end(), nullptr, false);
        if (!document.is_object()) return windows;
        for (const auto& [label, entry] : document.items()) {
            if (auto geometry = read_entry(entry)) windows.emplace(label, *geometry);
        }
        return windows;
    } catch (...) {
        return {};
    }
}

std::string serialize_window_state(const std::map<std::string, WindowGeometry>& windows) {
    Json document = Json::object();
    for (const auto& [label, g] : windows) {
        document[label] = Json{{"x", g.x},
                               {"y", g.y},
                               {"has_position", g.has_position},
                               {"width", g.width},
                               {"height", g.height},
                               {"maximized", g.maximized},
                               {"fullscreen", g.fullscreen},
                               {"visible", g.visible},
                               {"decorated", g.decorated}};
    }
    // A label that is not UTF-8 cannot be a JSON key; replacing its bad bytes beats refusing to save.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace appshell::plugins
