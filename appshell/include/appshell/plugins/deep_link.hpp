#pragma once
// Links of the application's own URL schemes, handed over by the desktop as launch arguments.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <weburl/url.hpp>

#include "appshell/app.hpp"
#include "appshell/plugin.hpp"

namespace appshell::plugins {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

// The plugin's state, managed by the application: look it up with app.state<DeepLink>().
class DeepLink {
public:
    DeepLink(App app, std::vector<std::string> schemes, std::vector<weburl::Url> launch_links);

    // Main thread, by the set-up hook once its listener of new_url_event is subscribed: the links
    // the process was started with (arguments that parse as absolute URLs of one of the schemes),
    // then those of the hand-overs that came before the first call, in order. From the first call
    // on, hand-overs are emitted as events instead.
    std::vector<weburl::Url> launch_links() const;
    const std::vector<std::string>& schemes() const { return schemes_; }

    // Any thread: the links of the schemes among `args` of a hand-over. Before launch_links() has
    // been called they are kept for it, since nothing listens yet; afterwards they become one
    // event "deep-link://new-url" whose payload is a JSON array of their texts, emitted on the main
    // thread, and this returns once the emission has run (or could not be queued). Nothing
    // happens when there is no link.
    void handle_second_launch(const std::vector<std::string>& args) const;

    // The links of the schemes among `args`, in order.
    std::vector<weburl::Url> links_in(const std::vector<std::string>& args) const;

private:
    struct Current {
        std::mutex lock;
        bool read = false;
        std::vector<weburl::Url> links;
    };
    WeakApp app_;  // the state lives inside the application
    std::vector<std::string> schemes_;
    std::shared_ptr<Current> current_;
};

// The arguments among `args` that are links of the schemes `app`'s description gives the
// deep-link plugin, in order: what the running instance acts on. Made to be a single-instance
// plugin's essential_arguments. Any thread; needs no plugin state.
std::vector<std::string> deep_link_arguments(const App& app, const std::vector<std::string>& args);

// `launch_arguments` replaces the process's own arguments (tests).
std::unique_ptr<Plugin> deep_link(std::optional<std::vector<std::string>> launch_arguments = std::nullopt);

}  // namespace appshell::plugins
