// Any payload of a "deep-link://new-url" event: the program must drop what does not read in full
// and handle the rest without crashing, navigating only to the site.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <appshell/plugins/deep_link.hpp>
#include <appshell/testing.hpp>

#include "app_description.hpp"
#include "pending_sign_in.hpp"
#include "startup.hpp"

namespace {

struct Program {
    std::filesystem::path folder;
    appshell::testing::Headless headless;
    std::optional<appshell::App> app;

    Program() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velto-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        velto_desktop::Seams seams;
        seams.backend = headless.factory();
        seams.launcher = [](const std::string&) {};
        seams.notifications = [](const appshell::plugins::Notification&) {};
        seams.arguments = std::vector<std::string>{};
        seams.runtime_dir = folder;
        seams.window_state_file = folder / "window-state.json";
        auto built = velto_desktop::make_builder(std::move(seams))
                         .build(velto_desktop::build_app_context(velto_desktop::make_embedded_assets()));
        if (!built) std::abort();
        app.emplace(std::move(*built));
        headless.start(*app);
        // The start page has found the site and left for it, so links open their pages at once.
        headless.load_committed("main", "https://velto.app/app");
        headless.run_posted();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Program program;
    // A fixed pending state, so that accepted return links are reachable.
    program.app->state<velto_desktop::PendingSignIn>().replace("00112233445566778899aabbccddeeff0011223344556677");
    program.headless.clear_operations();
    program.app->emit(appshell::plugins::new_url_event, std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& operation : program.headless.operations()) {
        constexpr std::string_view navigate = "main: navigate ";
        if (operation.starts_with(navigate) && !operation.substr(navigate.size()).starts_with("https://velto.app/"))
            std::abort();  // the window went somewhere other than the site
    }
    return 0;
}
