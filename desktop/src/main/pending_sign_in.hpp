#pragma once
// The sign-in state of the latest system-browser sign-in, until its return link arrives.

#include <mutex>
#include <optional>
#include <string>

namespace velto_desktop {

// Application state, one instance for the life of the process; never stored on disk. Its two
// users, the start of a sign-in and the handler of the return link, both run on the main thread
// today; the lock keeps the state whole should either move off it, as the layer's handles may be
// used from any thread. Nothing but the replace or the take is done under it, so no holder can
// fail while holding it.
class PendingSignIn {
public:
    PendingSignIn() = default;
    // Only for handing the empty state to the application before it runs.
    PendingSignIn(PendingSignIn&& other) noexcept : expected_state_(other.take()) {}
    PendingSignIn& operator=(PendingSignIn&&) = delete;

    // The new state becomes the value; an earlier one is discarded unread.
    void replace(std::string state) {
        std::lock_guard guard(lock_);
        expected_state_ = std::move(state);
    }
    // Moves the value out and leaves the state empty, whether or not there was a value.
    std::optional<std::string> take() {
        std::lock_guard guard(lock_);
        return std::exchange(expected_state_, std::nullopt);
    }

private:
    std::mutex lock_;
    std::optional<std::string> expected_state_;
};

}  // namespace velto_desktop
