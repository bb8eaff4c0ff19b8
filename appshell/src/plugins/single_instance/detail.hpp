#pragma once
// What the single-instance plugin's files share. Internal to the layer.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "appshell/error.hpp"
#include "appshell/plugins/single_instance.hpp"
#include "support/unique_fd.hpp"

namespace appshell::plugins::single_instance_detail {

using Clock = std::chrono::steady_clock;

// The hand-over message.

// The fixed start of every message: magic with version, then the size of the rest.
inline constexpr std::size_t header_bytes = 8;
// The running instance's answer once it has read a message whole.
inline constexpr char confirmation_byte = 0x06;

// The whole size that a message starting with these `header_bytes` bytes announces, or an error
// when they do not start a hand-over message of this format.
std::expected<std::size_t, Error> announced_size(std::string_view header);

// The runtime folder.

// The folder of the lock and the socket, open, so that the checks made on it hold for what is
// later created in it.
struct RuntimeDir {
    UniqueFd fd;
    std::filesystem::path path;
};

// An error when the identifier cannot name a file of the folder.
std::expected<void, Error> check_identifier(std::string_view identifier);
std::expected<RuntimeDir, Error> open_runtime_dir(const std::optional<std::filesystem::path>& chosen,
                                                  std::string_view identifier);

// The lock that makes one process the running instance.

std::expected<UniqueFd, Error> open_lock_file(const RuntimeDir& dir, const std::string& name);
// true: this process now holds the lock; false: another open lock file holds it.
std::expected<bool, Error> try_lock(int fd);

// The hand-over socket: its name, its peer, and reads and writes with a deadline.

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};
// The address of `name` in `dir`: its path, or, when that is too long for an address, the path
// through this process's descriptor of the folder. Valid while `dir` is open.
std::expected<SocketAddress, Error> socket_address(const RuntimeDir& dir, const std::string& name);

// What lies at the socket's name in the runtime folder, never following a symbolic link.
struct SocketEntry {
    enum class Kind { absent, ours, in_the_way } kind = Kind::absent;
    std::string problem;  // for in_the_way: what is wrong with it
    dev_t device = 0;
    ino_t inode = 0;
};
SocketEntry inspect_socket_entry(const RuntimeDir& dir, const std::string& name);

std::expected<uid_t, Error> peer_uid(int socket_fd);

enum class Io { done, closed, timed_out, stopped, failed };
// On a non-blocking socket, until done or `deadline`; a readable `stop_fd` (when not -1) ends
// the wait early.
Io send_all(int fd, std::string_view bytes, Clock::time_point deadline, int stop_fd = -1);
Io receive_exact(int fd, std::span<char> out, Clock::time_point deadline, int stop_fd = -1);
// Sleeps for `duration` or until `stop_fd` (when not -1) is readable; true when stopped.
bool pause_unless_stopped(std::chrono::milliseconds duration, int stop_fd);

std::string errno_text(int error);

// The running instance's side.

// The running instance's hand-over thread, serving one connection at a time.
class Listener {
public:
    struct Settings {
        WeakApp app;
        SecondInstanceCallback callback;
        std::size_t max_message_bytes = 0;
        std::chrono::milliseconds io_timeout{};
    };
    // Main thread. `listen_fd` is a listening, non-blocking socket; the thread owns it from here.
    static std::expected<std::unique_ptr<Listener>, Error> start(UniqueFd listen_fd, Settings settings);

    // Any thread, any number of times: the thread takes no more connections and ends soon.
    void stop();
    // Stops and waits for the thread; when that is the hand-over thread itself (the last handle
    // of the application was dropped in a callback), it lets it end on its own.
    ~Listener();

    struct Shared;

private:
    explicit Listener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// A second launch's side.

// The message this launch hands over: its arguments (those options.essential_arguments picks
// when they do not all fit), working folder and activation token.
std::expected<std::string, Error> launch_message(const App& app, const SingleInstanceOptions& options);

// One attempt to hand `message` over to the instance listening at `name` in `dir`. An error says
// why it did not go through; the caller may try again.
std::expected<void, Error> hand_over(const RuntimeDir& dir, const std::string& name, const SocketAddress& address,
                                     std::string_view message, std::chrono::milliseconds io_timeout);

}  // namespace appshell::plugins::single_instance_detail
