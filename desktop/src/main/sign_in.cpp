#include "sign_in.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <appshell/plugins/opener.hpp>

#include "pending_sign_in.hpp"

namespace velto_desktop {

int system_random(void* buffer, std::size_t length) { return getentropy(buffer, length) == 0 ? 0 : errno; }

std::string make_sign_in_state(const RandomSource& random) {
    std::array<unsigned char, 24> bytes{};
    constexpr std::size_t most_per_call = 256;
    for (std::size_t done = 0; done < bytes.size();) {
        std::size_t chunk = std::min(most_per_call, bytes.size() - done);
        // No retry, not even for an interrupted call: a state from a faltering source is not one to trust.
        if (int failure = random(bytes.data() + done, chunk); failure != 0)
            appshell::stop(std::string("no randomness available: ") + std::strerror(failure));
        done += chunk;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string state;
    state.reserve(48);
    for (unsigned char byte : bytes) {
        state.push_back(digits[byte >> 4]);
        state.push_back(digits[byte & 15]);
    }
    return state;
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
