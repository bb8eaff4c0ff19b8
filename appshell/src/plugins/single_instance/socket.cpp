// Socket plumbing for both sides. Every wait has a deadline: a peer that connects and then
// stalls must cost a bounded time, never the hand-overs queued behind it.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "detail.hpp"

namespace appshell::plugins::single_instance_detail {
namespace {

// Outcomes of one bounded wait; from_wait turns them into the Io results that send_all and
// receive_exact hand back to their callers.
enum class Wait { ready, timed_out, stopped, failed };

// Polls `fd` for `events` and, when `stop_fd` is not negative, also polls `stop_fd` for input,
// looping until one of them reacts, `deadline` passes or poll fails with anything but EINTR.
Wait wait_for(int fd, short events, Clock::time_point deadline, int stop_fd) {
    for (;;) {
        // Rounding up keeps a fraction from becoming a zero timeout: 0.3 ms left waits 1 ms rather
        // than looping without sleeping until the clock catches up.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::timed_out;
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        // The 60-second cap keeps the timeout within an int; after a capped wait the loop works
        // out the time left again.
        int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::failed;
        }
        // The stop descriptor is checked first, so a stop request wins even when `fd` is ready at
        // the same moment.
        if (stop_fd >= 0 && fds[1].revents) return Wait::stopped;
        // A hang-up or an error counts as ready: the next send or receive reports which.
        if (fds[0].revents & POLLNVAL) return Wait::failed;
        if (fds[0].revents) return Wait::ready;
    }
}

// Wait::failed, and any value the switch does not list, ends as Io::failed.
Io from_wait(Wait wait) {
    switch (wait) {
    case Wait::ready:
        return Io::done;
    case Wait::timed_out:
        return Io::timed_out;
    case Wait::stopped:
        return Io::stopped;
    case Wait::failed:
        break;
    }
    return Io::failed;
}

}  // namespace

std::expected<SocketAddress, Error> socket_address(const RuntimeDir& dir, const std::string& name) {
    SocketAddress out;
    // One byte of sun_path is kept for the terminating null.
    constexpr std::size_t room = sizeof out.address.sun_path - 1;
    // A Unix socket address holds a path, not a folder descriptor; a folder whose path is too long
    // for it is reached through this process's descriptor of it, which also names the very folder
    // that was checked.
    std::string text = (dir.path / name).native();
    // For example, folder descriptor 7 and name "s" give "/proc/self/fd/7/s", whose length no
    // longer depends on the folder's path.
    if (text.size() > room) text = "/proc/self/fd/" + std::to_string(dir.fd.get()) + "/" + name;
    if (text.size() > room)
        return std::unexpected(Error{"the socket name " + name + " is " + std::to_string(name.size()) +
                                     " bytes long; a Unix socket address holds at most " + std::to_string(room)});
    out.address.sun_family = AF_UNIX;
    std::memcpy(out.address.sun_path, text.c_str(), text.size() + 1);
    // The address length covers the family field, the path and its terminating null.
    out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return out;
}

// fstatat through the folder's descriptor, without following links, looks at the entry in the
// folder that was checked; a missing entry returns the entry unchanged from its default.
SocketEntry inspect_socket_entry(const RuntimeDir& dir, const std::string& name) {
    SocketEntry entry;
    struct stat st {};
    if (::fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return entry;
        entry.kind = SocketEntry::Kind::in_the_way;
        entry.problem = "cannot be read: " + errno_text(errno);
        return entry;
    }
    // Device and inode are recorded for an entry in the way as well as for ours.
    entry.device = st.st_dev;
    entry.inode = st.st_ino;
    if (S_ISLNK(st.st_mode))
        entry.problem = "is a symbolic link, not a socket";
    else if (!S_ISSOCK(st.st_mode))
        entry.problem = "is not a socket";
    else if (st.st_uid != ::geteuid())
        entry.problem = "is a socket of user " + std::to_string(st.st_uid);
    // Only an entry with no problem recorded counts as ours.
    entry.kind = entry.problem.empty() ? SocketEntry::Kind::ours : SocketEntry::Kind::in_the_way;
    return entry;
}

std::expected<uid_t, Error> peer_uid(int socket_fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // A credential record of the wrong size is refused like a failed call.
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::unexpected(Error{"cannot read the peer's credentials: " + errno_text(errno)});
    return credentials.uid;
}

// Every wait shares the one `deadline`, so the whole send is bounded, however many partial sends
// it takes.
Io send_all(int fd, std::string_view bytes, Clock::time_point deadline, int stop_fd) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that hangs up must not raise SIGPIPE, which would end the process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A send that returns zero bytes falls through to Io::failed.
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (auto io = from_wait(wait_for(fd, POLLOUT, deadline, stop_fd)); io != Io::done) return io;
            continue;
        }
        // A hang-up is reported as Io::closed, apart from other failures.
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return Io::closed;
        return Io::failed;
    }
    return Io::done;
}

// Bytes already received are not reported on a close or timeout; only a completely filled `out`
// gives Io::done.
Io receive_exact(int fd, std::span<char> out, Clock::time_point deadline, int stop_fd) {
    std::size_t have = 0;
    while (have < out.size()) {
        ssize_t got = ::recv(fd, out.data() + have, out.size() - have, 0);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            continue;
        }
        // Zero means the peer closed its end in order.
        if (got == 0) return Io::closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (auto io = from_wait(wait_for(fd, POLLIN, deadline, stop_fd)); io != Io::done) return io;
            continue;
        }
        if (errno == ECONNRESET) return Io::closed;
        return Io::failed;
    }
    return Io::done;
}

// Sleeps up to `duration`; true only when `stop_fd` becomes readable, false on expiry or on any
// error but EINTR.
bool pause_unless_stopped(std::chrono::milliseconds duration, int stop_fd) {
    auto deadline = Clock::now() + duration;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{stop_fd, POLLIN, 0};
        // With a negative `stop_fd`, polling zero descriptors turns this into a plain sleep.
        int ready = ::poll(&fd, stop_fd >= 0 ? 1 : 0, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace appshell::plugins::single_instance_detail
