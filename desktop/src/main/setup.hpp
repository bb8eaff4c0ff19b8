#pragma once
// The set-up step: turns the empty application into the running client.

#include <expected>

#include <appshell/app.hpp>

namespace velto_desktop {

// The site's grant of the program's two commands, for pages of window "main" under `site_base`.
appshell::Capability site_capability(const std::string& site_base);

// Main thread, once, inside the event loop: the site capability, window "main" with its scripts
// and policies, the deep-link listener, then the launch links (the pages they ask for open once
// the start page has found the site). An error only when the window cannot be created.
std::expected<void, appshell::Error> setup(appshell::App& app);

// The notification shim, embedded at build time.
std::string notification_shim();

}  // namespace velto_desktop
