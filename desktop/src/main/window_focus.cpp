#include "window_focus.hpp"

#include <appshell/plugins/deep_link.hpp>

namespace velto_desktop {

void focus_window(const appshell::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

void on_second_instance(appshell::App app, std::vector<std::string> args, std::string) {
    // The links of a hand-over bring the window forward themselves, once, and a rejected return
    // link must not; so only a launch without links is brought forward here.
    if (auto* deep_links = app.try_state<appshell::plugins::DeepLink>();
        deep_links && !deep_links->links_in(args).empty())
        return;
    if (auto window = app.window("main")) focus_window(*window);
}

}  // namespace velto_desktop
