#include "appshell/plugins/deep_link.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include <weburl/url.hpp>

#include "appshell/app.hpp"

namespace appshell::plugins {
namespace {

// How long a hand-over waits for the main loop to emit its links before the launch's own
// callback runs anyway: a loop that is busy must not hold the hand-overs behind it for ever.
constexpr auto emission_wait = std::chrono::seconds(5);

std::vector<std::string> schemes_from(const Json& config) {
    std::vector<std::string> schemes;
    if (!config.is_object()) return schemes;
    auto desktop = config.find("desktop");
    if (desktop == config.end() || !desktop->is_object()) return schemes;
    auto listed = desktop->find("schemes");
    if (listed == desktop->end() || !listed->is_array()) return schemes;
    for (const auto& scheme : *listed)
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    return schemes;
}

// The arguments that parse as absolute URLs of one of the schemes, in order, each read once.
std::vector<weburl::Url> links_with_schemes(const std::vector<std::string>& schemes,
                                            const std::vector<std::string>& args) {
    std::vector<weburl::Url> links;
    for (const auto& argument : args) {
        auto url = weburl::Url::parse(argument);
        if (url && std::find(schemes.begin(), schemes.end(), url->scheme()) != schemes.end())
            links.push_back(std::move(*url));
    }
    return links;
}

class DeepLinkPlugin final : public Plugin {
public:
    explicit DeepLinkPlugin(std::optional<std::vector<std::string>> arguments) : arguments_(std::move(arguments)) {}
    std::string_view name() const override { return "deep-link"; }
    std::expected<void, Error> initialize(App& app, const Json& config) override {
        const auto& arguments = arguments_ ? *arguments_ : process_arguments();
        auto schemes = schemes_from(config);
        auto launch_links = links_with_schemes(schemes, arguments);
        app.manage(DeepLink(app, std::move(schemes), std::move(launch_links)));
        return {};
    }

private:
    std::optional<std::vector<std::string>> arguments_;
};

}  // namespace

DeepLink::DeepLink(App app, std::vector<std::string> schemes, std::vector<weburl::Url> launch_links)
    : app_(app), schemes_(std::move(schemes)), current_(std::make_shared<Current>()) {
    current_->links = std::move(launch_links);
}

std::vector<weburl::Url> DeepLink::links_in(const std::vector<std::string>& args) const {
    return links_with_schemes(schemes_, args);
}

std::vector<weburl::Url> DeepLink::launch_links() const {
    std::lock_guard guard(current_->lock);
    current_->read = true;
    return current_->links;
}

void DeepLink::handle_second_launch(const std::vector<std::string>& args) const {
    auto links = links_in(args);
    if (links.empty()) return;
    {
        // Before the set-up hook has read the launch links nobody listens for the event, and the
        // loop that would emit it may not run yet: these links join the launch links instead.
        std::lock_guard guard(current_->lock);
        if (!current_->read) {
            current_->links.insert(current_->links.end(), std::make_move_iterator(links.begin()),
                                   std::make_move_iterator(links.end()));
            return;
        }
    }
    auto handle = app_.lock();
    if (!handle) return;
    App app = *handle;
    auto texts = Json::array();
    for (const auto& link : links) texts.push_back(link.href());
    std::string payload = texts.dump();
    if (app.on_main_thread()) {
        app.emit(new_url_event, std::move(payload));
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    bool queued = app.run_on_main_thread([app, payload = std::move(payload), done]() mutable {
        app.emit(new_url_event, std::move(payload));
        done->set_value();
    });
    if (queued) finished.wait_for(emission_wait);
}

std::vector<std::string> deep_link_arguments(const App& app, const std::vector<std::string>& args) {
    const auto& sections = app.config().plugins;
    auto section = sections.is_object() ? sections.find("deep-link") : sections.end();
    auto schemes = schemes_from(section != sections.end() ? *section : Json());
    // The arguments themselves, as the launch was given them, for the hand-over to carry.
    std::vector<std::string> links;
    for (const auto& argument : args) {
        auto url = weburl::Url::parse(argument);
        if (url && std::find(schemes.begin(), schemes.end(), url->scheme()) != schemes.end()) links.push_back(argument);
    }
    return links;
}

std::unique_ptr<Plugin> deep_link(std::optional<std::vector<std::string>> launch_arguments) {
    return std::make_unique<DeepLinkPlugin>(std::move(launch_arguments));
}

}  // namespace appshell::plugins
