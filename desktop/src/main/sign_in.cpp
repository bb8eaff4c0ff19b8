#include "sign_in.hpp"

#include <utility>

#include <appshell/plugins/opener.hpp>

#include "pending_sign_in.hpp"

namespace velto_desktop {

std::string make_sign_in_state(const RandomSource& random) {
    auto state = appshell::random_hex(24, random);
    if (!state) appshell::stop("no randomness available: " + state.error().message);
    return std::move(*state);
}

void start_sign_in(const appshell::App& app, const weburl::Url& navigated, bool user_gesture,
                   const RandomSource& random) {
    auto& opener = app.state<appshell::plugins::Opener>();
    if (!opener.admits(user_gesture)) return;
    std::string state = make_sign_in_state(random);
    // Stored before the browser is asked, so a return that comes back at once finds it.
    app.state<PendingSignIn>().replace(state);
    weburl::Url sign_in_url = navigated;
    sign_in_url.append_pair("state", state);
    opener.open_url(sign_in_url.href(), user_gesture);
}

}  // namespace velto_desktop
