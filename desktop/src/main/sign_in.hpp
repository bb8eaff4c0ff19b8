#pragma once
// The start of a sign-in through the system browser.

#include <string>

#include <appshell/app.hpp>
#include <appshell/random.hpp>
#include <weburl/url.hpp>

namespace velto_desktop {

using appshell::RandomSource;
using appshell::system_random;

// 24 random bytes as 48 lower-case hexadecimal digits; a failing source stops the program with
// "no randomness available" and the source's error.
std::string make_sign_in_state(const RandomSource& random);

// Main thread, from the navigation policy: stores a new sign-in state in PendingSignIn, then opens
// `navigated` with the pair "state" appended in the default browser. The opener's outcome is ignored.
// When the opener would not hand it over (a page's start that no person asked for, too soon after
// another), nothing happens: the pending state stays as it was.
void start_sign_in(const appshell::App& app, const weburl::Url& navigated, bool user_gesture,
                   const RandomSource& random = system_random);

}  // namespace velto_desktop
