#pragma once
// Opens URLs with the desktop's default application for their scheme.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appshell/plugin.hpp"

namespace appshell::plugins {

// The plugin's state: app.state<Opener>().
class Opener {
public:
    using Launcher = std::function<void(const std::string& url)>;
    explicit Opener(Launcher launcher) : launcher_(std::move(launcher)) {}
    // Returns at once; the outcome is not reported.
    void open_url(std::string_view url) const { launcher_(std::string(url)); }

private:
    Launcher launcher_;
};

// Default: GIO's default application for the URL's scheme, launched asynchronously.
std::unique_ptr<Plugin> opener(Opener::Launcher launcher = {});

}  // namespace appshell::plugins
