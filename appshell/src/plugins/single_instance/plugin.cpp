// Decides, before the toolkit is loaded, whether this process is the first instance.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>

#include "detail.hpp"
#include "support/boundary.hpp"

namespace appshell::plugins {
namespace {

using namespace single_instance_detail;

// Between attempts to reach the holder of the lock. A starting holder listens well within this
// of taking the lock, so a launch that meets one waits about one pause; a holder that is ending
// or stuck is asked again at this pace until io_timeout runs out.
constexpr std::chrono::milliseconds retry_pause{10};
constexpr int listen_backlog = 128;

class SingleInstance final : public Plugin {
public:
    SingleInstance(SecondInstanceCallback callback, SingleInstanceOptions options)
        : callback_(std::move(callback)), options_(std::move(options)) {}

    ~SingleInstance() override {
        listener_.reset();
        remove_socket();
        // Then lock_ closes, and only then may another launch take over the name.
    }

    std::string_view name() const override { return "single-instance"; }

    std::expected<void, Error> initialize(App& app, const Json&) override {
        std::expected<void, Error> decided;
        if (auto failure = guarded_failure([&] { decided = decide(app); })) return std::unexpected(Error{*failure});
        return decided;
    }

    void on_exit(App&) override {
        // Launches from now on find no socket and wait for the lock, which ends with the process,
        // rather than handing over to an instance that would drop what they send.
        if (listener_) listener_->stop();
        remove_socket();
    }

private:
    std::expected<void, Error> decide(App& app) {
        const std::string& identifier = app.config().identifier;
        if (auto valid = check_identifier(identifier); !valid) return std::unexpected(valid.error());
        auto dir = open_runtime_dir(options_.runtime_dir, identifier);
        if (!dir) return std::unexpected(dir.error());
        auto lock = open_lock_file(*dir, identifier + ".lock");
        if (!lock) return std::unexpected(lock.error());
        std::string socket_name = identifier + ".sock";
        // Checked before the roles split, so that both fail alike on a path too long.
        auto address = socket_address(*dir, socket_name);
        if (!address) return std::unexpected(address.error());

        // The holder of the lock may be between taking it and listening, or on its way out;
        // so this keeps trying both, and never goes on while the lock is held by another.
        auto deadline = Clock::now() + options_.io_timeout;
        std::optional<std::string> message;
        for (;;) {
            auto first = try_lock(lock->get());
            if (!first) return std::unexpected(first.error());
            if (*first) return become_first(app, std::move(*dir), std::move(*lock), socket_name, *address);

            if (!message) {
                auto made = launch_message(app, options_);
                if (!made) return std::unexpected(made.error());
                message = std::move(*made);
            }
            auto handed = hand_over(*dir, socket_name, *address, *message, options_.io_timeout);
            if (handed) {
                std::fflush(nullptr);
                // Not exit(): nothing of this process's start-up needs tearing down, and the
                // program's static destructors need not run for a launch that only handed over.
                ::_exit(0);
            }
            if (Clock::now() >= deadline)
                return std::unexpected(Error{"another instance holds " + (dir->path / (identifier + ".lock")).string() +
                                             " but cannot be reached: " + handed.error().message});
            std::this_thread::sleep_for(retry_pause);
        }
    }

    std::expected<void, Error> become_first(App& app, RuntimeDir dir, UniqueFd lock, const std::string& socket_name,
                                            const SocketAddress& address) {
        std::string path = (dir.path / socket_name).string();
        auto entry = inspect_socket_entry(dir, socket_name);
        // Only the holder of the lock binds this name, so a socket of ours here is a dead
        // instance's. Anything else is not ours to delete: the folder is closed to other users,
        // so it was put there by hand or by root, and the user has to see it.
        if (entry.kind == SocketEntry::Kind::in_the_way)
            return std::unexpected(Error{path + " " + entry.problem + " and is in the way of the instance's socket"});
        if (entry.kind == SocketEntry::Kind::ours && ::unlinkat(dir.fd.get(), socket_name.c_str(), 0) != 0 &&
            errno != ENOENT)
            return std::unexpected(Error{"cannot remove the stale socket " + path + ": " + errno_text(errno)});

        UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!listening) return std::unexpected(Error{"cannot make a socket: " + errno_text(errno)});
        if (::bind(listening.get(), address.get(), address.length) != 0)
            return std::unexpected(Error{"cannot bind the socket " + path + ": " + errno_text(errno)});
        auto unbind = [&](const std::string& what) {
            int error = errno;
            ::unlinkat(dir.fd.get(), socket_name.c_str(), 0);
            return std::unexpected(Error{what + " " + path + ": " + errno_text(error)});
        };
        // bind() made the file under the umask (fchmod on the socket does not reach it on Linux).
        // Narrowed before listen(), so that no connection can be made while it is wider.
        if (::fchmodat(dir.fd.get(), socket_name.c_str(), 0600, 0) != 0)
            return unbind("cannot set the mode of the socket");
        struct stat st {};
        if (::fstatat(dir.fd.get(), socket_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return unbind("cannot read the socket");
        if (::listen(listening.get(), listen_backlog) != 0) return unbind("cannot listen on the socket");

        Listener::Settings settings{WeakApp(app), std::move(callback_), options_.max_message_bytes,
                                    options_.io_timeout};
        auto listener = Listener::start(std::move(listening), std::move(settings));
        if (!listener) {
            ::unlinkat(dir.fd.get(), socket_name.c_str(), 0);
            return std::unexpected(listener.error());
        }
        dir_ = std::move(dir);
        lock_ = std::move(lock);
        socket_name_ = socket_name;
        socket_device_ = st.st_dev;
        socket_inode_ = st.st_ino;
        listener_ = std::move(*listener);
        return {};
    }

    // Removes our socket file while the lock is still ours, so no later instance's is hit.
    void remove_socket() {
        if (!lock_ || socket_name_.empty()) return;
        auto entry = inspect_socket_entry(dir_, socket_name_);
        if (entry.kind == SocketEntry::Kind::ours && entry.device == socket_device_ && entry.inode == socket_inode_)
            ::unlinkat(dir_.fd.get(), socket_name_.c_str(), 0);
        socket_name_.clear();
    }

    SecondInstanceCallback callback_;
    SingleInstanceOptions options_;
    // Set once this process is the first instance, and held until it ends.
    RuntimeDir dir_;
    UniqueFd lock_;
    std::string socket_name_;
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    std::unique_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback, SingleInstanceOptions options) {
    return std::make_unique<SingleInstance>(std::move(callback), std::move(options));
}

}  // namespace appshell::plugins
