#pragma once
// Links of the application's own URL schemes, handed over by the desktop as launch arguments.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/plugin.hpp"

namespace weburl { class Url; }

namespace appshell::plugins {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

// The plugin's state, managed by the application: look it up with app.state<DeepLink>().
class DeepLink {
public:
    DeepLink(App app, std::vector<std::string> schemes, std::vector<std::string> launch_links);

    // The links the process was started with (arguments that parse as absolute URLs of one of
    // the schemes), in order; none when there were none.
    std::expected<std::optional<std::vector<weburl::Url>>, Error> get_current() const;
    const std::vector<std::string>& schemes() const { return schemes_; }

    // Any thread: the links of the schemes among `args` of a hand-over become one event
    // "deep-link://new-url" whose payload is a JSON array of their texts, emitted on the main
    // thread. Returns once the emission has run (or could not be queued); nothing when no link.
    void handle_second_launch(const std::vector<std::string>& args) const;

    // The links of the schemes among `args`, in order.
    std::vector<std::string> links_in(const std::vector<std::string>& args) const;

private:
    std::weak_ptr<detail::AppCore> app_;  // the state lives inside the application
    std::vector<std::string> schemes_;
    std::vector<std::string> launch_links_;
};

// `launch_arguments` replaces the process's own arguments (tests).
std::unique_ptr<Plugin> deep_link(std::optional<std::vector<std::string>> launch_arguments = std::nullopt);

}  // namespace appshell::plugins
