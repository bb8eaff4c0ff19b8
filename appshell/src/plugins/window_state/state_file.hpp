#pragma once
// Internal to the window-state plugin: the bounds a saved geometry must keep, shared by the reader
// (which drops entries outside them) and the plugin (which does not save what it could not read back).

#include "appshell/window.hpp"

namespace appshell::plugins {

// Far beyond any real desktop, yet small enough that sums of a position and a size stay in an int.
inline constexpr int window_state_max_coordinate = 1 << 20;
inline constexpr int window_state_max_extent = 1 << 16;

bool window_state_in_bounds(const WindowGeometry& geometry);

}  // namespace appshell::plugins
