#pragma once
// Links of the scheme "velto": the sign-in return and invitations.

#include <optional>
#include <string>
#include <string_view>

#include <appshell/app.hpp>
#include <weburl/url.hpp>

namespace velto_desktop {

// Main thread, for every "deep-link://new-url" event: reads the payload (a JSON array of absolute
// URL texts) in full and hands each link to handle_deep_link in order; a payload that does not read
// in full is dropped whole, silently.
void deep_link_listener(const appshell::App& app, const appshell::Event& event);

// Main thread: one link for window "main". Host "auth": a sign-in return, accepted once and only
// with the pending state; host "invite": the invitation page; anything else brings the window forward.
void handle_deep_link(const appshell::App& app, const weburl::Url& link);

// The decoded value of the first query pair of `url` whose decoded key is `key`, or none.
std::optional<std::string> query_param(const weburl::Url& url, std::string_view key);

// The invitation code from a link's path: outer "/" removed, then only ASCII letters, digits,
// "-" and "_" kept.
std::string invite_code(std::string_view path);

}  // namespace velto_desktop
