// A second launch's side: say what this launch was asked to do, to the instance that runs.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "detail.hpp"

namespace appshell::plugins::single_instance_detail {
namespace {

std::optional<std::string> activation_token() {
    // Wayland's token first; DESKTOP_STARTUP_ID is the X11 startup-notification equivalent.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) return std::string(value);
    return std::nullopt;
}

}  // namespace

std::expected<std::string, Error> launch_message(const App& app, const SingleInstanceOptions& options) {
    Handover handover;
    // A working folder that was removed is no reason to lose the arguments: sent empty.
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (!error) handover.cwd = cwd.string();
    handover.activation_token = activation_token();
    // What the message comes to without arguments; each argument adds its length and 4 bytes.
    const std::size_t frame = encode_handover(handover).size();
    auto size_with = [&](const std::vector<std::string>& args) {
        std::size_t size = frame;
        for (const auto& arg : args) size += 4 + arg.size();
        return size;
    };

    const auto& args = options.arguments ? *options.arguments : process_arguments();
    const std::size_t size = size_with(args);
    if (args.size() <= max_handover_arguments && size <= options.max_message_bytes) {
        handover.args = args;
        return encode_handover(handover);
    }
    if (!options.essential_arguments) {
        if (args.size() > max_handover_arguments)
            return std::unexpected(Error{"cannot hand over " + std::to_string(args.size()) + " arguments; at most " +
                                         std::to_string(max_handover_arguments) + " fit"});
        return std::unexpected(Error{"the arguments are too long to hand over (" + std::to_string(size) +
                                     " bytes; at most " + std::to_string(options.max_message_bytes) + ")"});
    }
    std::size_t kept_size = frame;
    for (auto& arg : options.essential_arguments(app, args)) {
        if (handover.args.size() == max_handover_arguments || kept_size + 4 + arg.size() > options.max_message_bytes)
            break;
        kept_size += 4 + arg.size();
        handover.args.push_back(std::move(arg));
    }
    std::fprintf(stderr,
                 "single-instance: %zu arguments do not fit in one hand-over; handing over %zu of them, "
                 "leaving out %zu\n",
                 args.size(), handover.args.size(), args.size() - handover.args.size());
    return encode_handover(handover);
}

std::expected<void, Error> hand_over(const RuntimeDir& dir, const std::string& name, const SocketAddress& address,
                                     std::string_view message, std::chrono::milliseconds io_timeout) {
    std::string path = (dir.path / name).string();
    auto entry = inspect_socket_entry(dir, name);
    if (entry.kind == SocketEntry::Kind::absent) return std::unexpected(Error{"there is no socket " + path});
    if (entry.kind == SocketEntry::Kind::in_the_way) return std::unexpected(Error{path + " " + entry.problem});

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::unexpected(Error{"cannot make a socket: " + errno_text(errno)});
    // A Unix socket connects at once or not at all (EAGAIN: its queue is full); the caller's
    // retries are the wait.
    if (::connect(fd.get(), address.get(), address.length) != 0)
        return std::unexpected(Error{"cannot connect to " + path + ": " + errno_text(errno)});
    auto uid = peer_uid(fd.get());
    if (!uid) return std::unexpected(uid.error());
    if (*uid != ::geteuid())
        return std::unexpected(Error{path + " is served by user " + std::to_string(*uid) + ", not by this user"});

    // Twice the time: one connection ahead of ours that stalls may hold the instance for a whole
    // io_timeout before ours is read.
    auto deadline = Clock::now() + 2 * io_timeout;
    if (auto sent = send_all(fd.get(), message, deadline); sent != Io::done)
        return std::unexpected(
            Error{"the instance at " + path +
                  (sent == Io::timed_out ? " did not take the message in time" : " did not take the message")});
    char reply = 0;
    auto answered = receive_exact(fd.get(), std::span<char>(&reply, 1), deadline);
    if (answered == Io::done && reply == confirmation_byte) return {};
    if (answered == Io::timed_out)
        return std::unexpected(Error{"the instance at " + path + " did not confirm within " +
                                     std::to_string(2 * io_timeout.count()) + " ms"});
    return std::unexpected(Error{"the instance at " + path + " closed the connection without confirming"});
}

}  // namespace appshell::plugins::single_instance_detail
