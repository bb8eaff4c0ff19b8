#pragma once
// Opens URLs with the desktop's default application for their scheme.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/plugin.hpp"

namespace appshell::plugins {

// The plugin's state: app.state<Opener>(). Main thread.
class Opener {
public:
    using Launcher = std::function<void(const std::string& url)>;
    using Clock = std::chrono::steady_clock;

    // The shortest time between two hand-overs that no person asked for.
    static constexpr std::chrono::milliseconds unasked_interval{1000};

    explicit Opener(Launcher launcher, std::function<Clock::time_point()> now = Clock::now)
        : launcher_(std::move(launcher)), now_(std::move(now)) {}

    // Whether a hand-over asked for now would go: always when a person asked (a click or key press
    // started it); otherwise only when none went in the last unasked_interval, so that no page can
    // launch desktop applications in a loop.
    bool admits(bool user_gesture) const;

    // Opens `url` when admits(user_gesture), and says whether it did; the launch itself runs
    // asynchronously and its outcome is not reported.
    bool open_url(std::string_view url, bool user_gesture);

private:
    Launcher launcher_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> last_unasked_;
};

// Default: the desktop's default application for the URL's scheme, launched asynchronously.
std::unique_ptr<Plugin> opener(Opener::Launcher launcher = {});

}  // namespace appshell::plugins
