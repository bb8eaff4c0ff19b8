#pragma once
// Internal to the window-state plugin: reading the file and replacing it atomically. Main thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace appshell::plugins {

// The file's text; nothing when it is absent, unreadable, not a regular file or implausibly big.
std::optional<std::string> read_window_state_file(const std::filesystem::path& file);

// Creates the missing folders (0700), writes `text` to a new temporary file (0600) beside `file`,
// flushes it to the disk and renames it over `file`. False on any failure, and then `file` is as
// it was and no temporary file is left.
bool replace_window_state_file(const std::filesystem::path& file, std::string_view text);

}  // namespace appshell::plugins
