#include "appshell/plugins/opener.hpp"

#include <gio/gio.h>

#include "appshell/app.hpp"

namespace appshell::plugins {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    // The outcome is nobody's business but the desktop's: a missing handler stays silent.
    g_app_info_launch_default_for_uri_finish(result, &error);
    g_clear_error(&error);
}

void launch_with_default_application(const std::string& url) {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_launched, nullptr);
}

class OpenerPlugin final : public Plugin {
public:
    explicit OpenerPlugin(Opener::Launcher launcher) : launcher_(std::move(launcher)) {}
    std::string_view name() const override { return "opener"; }
    std::expected<void, Error> initialize(App& app, const Json&) override {
        app.manage(Opener(launcher_ ? launcher_ : Opener::Launcher(launch_with_default_application)));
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
