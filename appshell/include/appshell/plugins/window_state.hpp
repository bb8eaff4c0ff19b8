#pragma once
// Keeps each window's geometry in a file and restores it when the window is created.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/plugin.hpp"
#include "appshell/window.hpp"

namespace appshell::plugins {

enum StateFlags : std::uint32_t {
    state_size = 1,
    state_position = 2,
    state_maximized = 4,
    state_visible = 8,
    state_decorations = 16,
    state_fullscreen = 32,
    state_all = 63,
};

struct WindowStateOptions {
    // What is restored; every property is saved regardless, so widening the flags later finds values.
    std::uint32_t flags = state_all;
    std::string filename = ".window-state.json";
    std::vector<std::string> denylist{};            // windows never saved
    std::vector<std::string> skip_initial_state{};  // windows not restored when first shown
};

// The file lives in the application's config folder ($XDG_CONFIG_HOME/<identifier>/, created 0700;
// the file is 0600). It is read once while the application is built; a missing or damaged file means
// no saved state. A window is restored in on_window_created, before it is first shown, except that a
// position whose title bar would lie on no current monitor is left to the window system, a size
// is kept between the window's minimum and the largest monitor, and a window is never restored
// hidden (its visibility is saved, and state_visible only keeps that value in the file). A window is saved when it
// closes and, if still open, when the event loop ends; the file is replaced atomically, keeping the other windows'
// entries, and a failure to write is silent. All hooks run on the main thread.
std::unique_ptr<Plugin> window_state(WindowStateOptions options = {});

// The saved geometry of each window, by label. A text that is not a JSON object reads as empty;
// an entry with missing or wrongly typed fields, or numbers out of bounds, is left out ("has_position"
// may be absent and then means true). Never throws; any thread.
std::map<std::string, WindowGeometry> parse_window_state(std::string_view text) noexcept;
// The JSON object that parse_window_state reads back: label -> {"x", "y", "has_position", "width",
// "height", "maximized", "fullscreen", "visible", "decorated"}. Any thread.
std::string serialize_window_state(const std::map<std::string, WindowGeometry>& windows);

}  // namespace appshell::plugins
