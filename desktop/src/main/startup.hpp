#pragma once
// Start-up: assembles the application and gives the main thread to its event loop.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <appshell/app.hpp>
#include <appshell/description.hpp>
#include <appshell/plugins/notification.hpp>
#include <appshell/plugins/opener.hpp>

#include "app_description.hpp"

namespace velto_desktop {

// What a test or a benchmark puts in place of the desktop's own parts; each left empty is the
// desktop's.
struct Seams {
    appshell::BackendFactory backend;                        // the GTK backend
    appshell::plugins::Opener::Launcher launcher;            // the desktop's default applications
    appshell::plugins::Notifications::Sink notifications;    // the session bus's notification service
    std::optional<std::vector<std::string>> arguments;       // the process's own
    std::optional<std::filesystem::path> runtime_dir;        // where the hand-over socket lives
    std::optional<std::filesystem::path> window_state_file;  // under the application's config folder
};

// The builder with the program's five plugins (single instance, deep link, opener, notification,
// window state, in this order), an empty PendingSignIn, invoke_handler and setup.
appshell::Builder make_builder(Seams seams = {});

// What the description thread runs: build_app_context, or in a test a stand-in that watches it.
using DescriptionWork = std::function<appshell::Description(appshell::EmbeddedAssets)>;

// Runs `work` on a thread of its own with an 8 MiB stack and blocks the calling thread until it
// has ended. The description is thus built on the same stack whatever thread calls this and
// whatever stack that thread has (the main thread's is what the user's `ulimit -s` allows), so a
// caller may rely on it from any thread. Stops the program when the thread cannot be started or
// the description fails on it.
appshell::Description build_description_on_thread(appshell::EmbeddedAssets assets,
                                                  const DescriptionWork& work = build_app_context);

// The program's entry routine: never returns.
[[noreturn]] void main();

}  // namespace velto_desktop
