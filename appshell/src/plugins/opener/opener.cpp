#include "appshell/plugins/opener.hpp"

#include "appshell/app.hpp"
#include "core/app_core.hpp"

namespace appshell::plugins {
namespace {

// The desktop's default application, through the backend (made after the plugins, so looked up
// at each launch). The state lives in the application, so it holds it weakly.
Opener::Launcher desktop_launcher(const App& app) {
    return [weak = WeakApp(app)](const std::string& url) {
        auto app = weak.lock();
        if (auto* backend = app ? app->core()->ready_backend() : nullptr) backend->open_uri(url);
    };
}

class OpenerPlugin final : public Plugin {
public:
    explicit OpenerPlugin(Opener::Launcher launcher) : launcher_(std::move(launcher)) {}
    std::string_view name() const override { return "opener"; }
    std::expected<void, Error> initialize(App& app, const Json&) override {
        app.manage(Opener(launcher_ ? launcher_ : desktop_launcher(app)));
        return {};
    }

private:
    Opener::Launcher launcher_;
};

}  // namespace

bool Opener::admits(bool user_gesture) const {
    return user_gesture || !last_unasked_ || now_() - *last_unasked_ >= unasked_interval;
}

bool Opener::open_url(std::string_view url, bool user_gesture) {
    if (!admits(user_gesture)) return false;
    if (!user_gesture) last_unasked_ = now_();
    launcher_(std::string(url));
    return true;
}

std::unique_ptr<Plugin> opener(Opener::Launcher launcher) {
    return std::make_unique<OpenerPlugin>(std::move(launcher));
}

}  // namespace appshell::plugins
