#pragma once
// Bringing window "main" forward.

#include <string>
#include <vector>

#include <appshell/app.hpp>

namespace velto_desktop {

// Un-minimise, show, set the focus, in this order; each step runs whatever became of the one
// before, and failures are dropped. Any thread.
void focus_window(const appshell::Window& window);

// The single-instance callback, on the layer's hand-over thread: brings window "main" forward
// when the second launch carried no link of the program's scheme (its links are the deep-link
// listener's, which brings the window forward as they need). The working directory is not used.
void on_second_instance(appshell::App app, std::vector<std::string> args, std::string cwd);

}  // namespace velto_desktop
