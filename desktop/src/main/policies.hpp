#pragma once
// What window "main" may load, open and capture.

#include <string_view>

#include <appshell/app.hpp>
#include <weburl/url.hpp>

namespace velto_desktop {

// Whether a form-urlencoded pair of `query` has the key "provider".
bool query_has_key(std::string_view query);

// Main thread, before the web view's main frame loads `url`: true lets it load. Other sites go to
// the default browser or mail client; the site's sign-in request starts the system-browser sign-in.
// A frame inside the page never starts the sign-in, and hands nothing over without a person's
// gesture; hand-overs that no person asked for are limited by the opener.
bool navigation_policy(const appshell::App& app, const weburl::Url& site, const weburl::Url& url,
                       const appshell::Initiator& initiator);

// Main thread: never a window of the program's; web and mail links go to the default application,
// as far as the navigation policy would hand them over.
appshell::NewWindowAnswer new_window_policy(const appshell::App& app, const weburl::Url& url,
                                            const appshell::WindowFeatures& features,
                                            const appshell::Initiator& initiator);

// Main thread: camera and microphone are granted; any other capture is left to the user.
appshell::MediaAnswer media_permission_policy(const appshell::Window& window, appshell::MediaKind kind);

}  // namespace velto_desktop
