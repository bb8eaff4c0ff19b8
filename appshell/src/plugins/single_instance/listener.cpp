// The running instance's side. One connection at a time, so callbacks never overlap; every
// connection is bounded in size and time, and nothing a peer sends can end the thread.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "appshell/plugins/deep_link.hpp"
#include "detail.hpp"
#include "support/boundary.hpp"

namespace appshell::plugins::single_instance_detail {

struct Listener::Shared {
    UniqueFd listen_fd;
    UniqueFd stop_fd;
    Settings settings;
};

namespace {

// How long to back off when accept() keeps failing (out of descriptors): the pending connection
// stays queued, so retrying at once would spin.
constexpr std::chrono::milliseconds accept_backoff{100};
// How often a hand-over that came while the application was being built looks whether it is done.
constexpr std::chrono::milliseconds build_poll{5};

void report(const char* step, const char* what) {
    std::fprintf(stderr, "single-instance: %s failed: %s\n", step, what);
}

// A failing step is reported and skipped, so that one failure neither ends the thread nor keeps
// the remaining steps of the hand-over from running.
template <class Step>
void reported(const char* name, Step&& step) {
    if (auto failure = guarded_failure(std::forward<Step>(step))) report(name, failure->c_str());
}

// The hand-over on `connection`, confirmed; nothing when it is not one to act on. It counts as
// delivered only once the confirmation is sent: a launch that saw none tries again or reports a
// failure, and must not have been acted on.
std::optional<Handover> receive_handover(const Listener::Shared& shared, int connection) {
    // The socket file's mode already keeps other users out; this also covers a folder or socket
    // whose mode was widened.
    auto uid = peer_uid(connection);
    if (!uid || *uid != ::geteuid()) return std::nullopt;

    const auto& settings = shared.settings;
    int stop = shared.stop_fd.get();
    auto deadline = Clock::now() + settings.io_timeout;
    std::string bytes(header_bytes, '\0');
    if (receive_exact(connection, bytes, deadline, stop) != Io::done) return std::nullopt;
    auto size = announced_size(bytes);
    if (!size || *size > settings.max_message_bytes) return std::nullopt;
    bytes.resize(*size);
    std::span<char> rest(bytes.data() + header_bytes, bytes.size() - header_bytes);
    if (receive_exact(connection, rest, deadline, stop) != Io::done) return std::nullopt;
    auto handover = decode_handover(bytes, settings.max_message_bytes);
    if (!handover) return std::nullopt;
    // One connection carries one message; a launch that sends more is not one of ours.
    char extra = 0;
    if (::recv(connection, &extra, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return std::nullopt;
    if (send_all(connection, std::string_view(&confirmation_byte, 1), deadline, stop) != Io::done) return std::nullopt;
    return std::move(*handover);
}

// This thread serves hand-overs from the moment this plugin, the first, is initialised; the plugins
// after it (the deep-link plugin among them) and the toolkit are made later. A hand-over that
// comes meanwhile waits for the build: its launch has its confirmation already, and later ones
// wait in the socket's queue. False when the application or this thread ends first.
bool wait_until_built(const Listener::Shared& shared) {
    for (;;) {
        {
            auto app = shared.settings.app.lock();
            if (!app) return false;
            if (app->built()) return true;
        }
        if (pause_unless_stopped(build_poll, shared.stop_fd.get())) return false;
    }
}

void deliver(const Listener::Shared& shared, Handover handover) {
    if (!wait_until_built(shared)) return;
    // Dropped at the end of this function; when it is the application's last handle, the
    // application (and this plugin) end here, which ~Listener allows for.
    auto handle = shared.settings.app.lock();
    if (!handle) return;
    App app = std::move(*handle);
    if (handover.activation_token)
        reported("handing over the activation token", [&] { app.set_activation_token(*handover.activation_token); });
    reported("emitting the links of a hand-over", [&] {
        if (auto* links = app.try_state<DeepLink>()) links->handle_second_launch(handover.args);
    });
    reported("the second-instance callback", [&] {
        if (shared.settings.callback) shared.settings.callback(app, std::move(handover.args), std::move(handover.cwd));
    });
}

void serve(const std::shared_ptr<Listener::Shared>& shared) {
    int listening = shared->listen_fd.get();
    int stop = shared->stop_fd.get();
    for (;;) {
        pollfd fds[2] = {{listening, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR && pause_unless_stopped(accept_backoff, stop)) return;
            continue;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            if (pause_unless_stopped(accept_backoff, stop)) return;
            continue;
        }
        UniqueFd connection(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            // A peer gone before we took it, or a signal: nothing to wait for.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                continue;
            if (pause_unless_stopped(accept_backoff, stop)) return;
            continue;
        }
        reported("serving a hand-over", [&] {
            auto handover = receive_handover(*shared, connection.get());
            // Closed before the callback runs: the launch has its answer and may exit already.
            connection.reset();
            if (handover) deliver(*shared, std::move(*handover));
        });
    }
}

}  // namespace

std::expected<std::unique_ptr<Listener>, Error> Listener::start(UniqueFd listen_fd, Settings settings) {
    auto shared = std::make_shared<Shared>();
    shared->listen_fd = std::move(listen_fd);
    shared->stop_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->stop_fd)
        return std::unexpected(Error{"cannot make the hand-over thread's stop signal: " + errno_text(errno)});
    shared->settings = std::move(settings);

    std::unique_ptr<Listener> listener(new Listener(shared));
    // Asynchronous signals go to the program's other threads: the new thread starts with them
    // blocked, inheriting this mask, so it never runs a handler the program meant for the main
    // loop. Faults stay unblocked, since blocking them is undefined.
    sigset_t all, previous;
    ::sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) ::sigdelset(&all, fault);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        listener->thread_ = std::thread([shared] { reported("the hand-over thread", [&] { serve(shared); }); });
    } catch (const std::exception& error) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return std::unexpected(Error{std::string("cannot start the hand-over thread: ") + error.what()});
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_setname_np(listener->thread_.native_handle(), "single-instance");
    return listener;
}

void Listener::stop() {
    std::uint64_t one = 1;
    // Only fails when the counter is near overflow, which leaves it readable all the same.
    [[maybe_unused]] ssize_t written = ::write(shared_->stop_fd.get(), &one, sizeof one);
}

Listener::~Listener() {
    stop();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

}  // namespace appshell::plugins::single_instance_detail
