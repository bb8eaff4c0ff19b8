#pragma once
// The commands the pages of window "main" may call.

#include <appshell/invoke.hpp>

namespace velto_desktop {

// Main thread, for every application command that passed the access check: `notify` and
// `notification_permission`; false for any other name, which the layer answers as not found.
bool invoke_handler(appshell::Invoke& call);

}  // namespace velto_desktop
