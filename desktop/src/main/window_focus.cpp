#include "window_focus.hpp"

namespace velto_desktop {

void focus_window(const appshell::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.set_focus();
}

void on_second_instance(appshell::App app, std::vector<std::string>, std::string) {
    if (auto window = app.get_webview_window("main")) focus_window(*window);
}

}  // namespace velto_desktop
