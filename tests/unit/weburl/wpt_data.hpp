#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace weburl_test {

// The WPT url/resources folder: $VELTO_WPT_URL_DIR, or the one CMake was configured with (the
// copy beside these tests).
std::filesystem::path wpt_dir();

// The JSON array in `relative_path` under wpt_dir(), or none when the file is absent. Lone
// UTF-16 surrogate escapes become U+FFFD, as JavaScript's USVString conversion would make them.
std::optional<nlohmann::json> load_wpt_json(std::string_view relative_path);

// `text` with control and non-ASCII bytes as \xXX, for readable failure messages.
std::string printable(std::string_view text);

}  // namespace weburl_test

// Fails the test when the WPT file is absent (the data travels with the repository, so a missing
// file is a broken checkout, not a reason to run fewer cases); otherwise binds `var` to its JSON.
#define WEBURL_LOAD_WPT(var, relative_path)                                                        \
    auto var##_loaded = ::weburl_test::load_wpt_json(relative_path);                               \
    ASSERT_TRUE(var##_loaded) << relative_path << " not found under " << ::weburl_test::wpt_dir(); \
    const nlohmann::json& var = *var##_loaded
