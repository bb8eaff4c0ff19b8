#pragma once
// One running instance per user: a second launch hands its arguments over and exits 0.
//
// The first instance holds an advisory lock on "<runtime dir>/<identifier>.lock" and listens on
// the Unix-domain socket "<runtime dir>/<identifier>.sock". A launch that finds the lock held
// connects, sends one hand-over message, waits for the confirmation and exits 0 from within
// initialize(), before any toolkit library is loaded. Register this plugin first.
//
// The lock dies with the process that holds it, so a crashed instance leaves nothing that stops
// the next launch; of launches at the same moment exactly one takes it. The running instance
// takes hand-overs only from processes of its own user, and a launch hands over only to one.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/plugin.hpp"

namespace appshell::plugins {

// Called on the layer's hand-over thread (not the main thread), once per hand-over, after the
// launch has been told it was received; calls never overlap, and the next hand-over waits until
// the call returns, so it should be quick (window operations from here are posted to the main
// loop). The arguments exclude the program name; `cwd` is the launch's working folder, empty
// when it had none. Before the call the launch's activation token (if any) is given to the
// toolkit and the deep-link plugin, when registered, has emitted the launch's links.
using SecondInstanceCallback = std::function<void(App app, std::vector<std::string> args, std::string cwd)>;

// Picks, from a launch's arguments, those the running instance must not miss, in order. Runs in the
// launch, before the toolkit is loaded.
using ArgumentPicker = std::function<std::vector<std::string>(const App& app, const std::vector<std::string>& args)>;

// The largest message the running instance reads by default.
inline constexpr std::size_t default_max_handover_bytes = 256 * 1024;
// At most this many arguments travel in one hand-over.
inline constexpr std::size_t max_handover_arguments = 4096;

struct SingleInstanceOptions {
    // Default: $XDG_RUNTIME_DIR when it is a folder of this user's that no other user can write,
    // else "<cache>/<identifier>/single-instance" in the user's cache folder ($XDG_CACHE_HOME, else
    // ~/.cache), made 0700. A folder given here must be such a folder too.
    std::optional<std::filesystem::path> runtime_dir;
    // Default: the process's own arguments.
    std::optional<std::vector<std::string>> arguments;
    // The running instance drops a hand-over larger than this; a launch whose message would be
    // larger fails instead of sending it.
    std::size_t max_message_bytes = default_max_handover_bytes;
    // The running instance gives one connection this long to deliver its message. A launch tries
    // to reach the running instance for this long, then waits up to twice this for the
    // confirmation (one stalled connection may be served before its own).
    std::chrono::milliseconds io_timeout{2000};
    // When a launch's arguments do not fit in one hand-over (more than max_handover_arguments, or a
    // message larger than max_message_bytes), only those this picks are handed over, in order and
    // as many as fit, and the launch says on its standard error how many it left out. Unset, such a
    // launch fails.
    ArgumentPicker essential_arguments{};
};

// The plugin "single-instance". Its initialize() returns only in the first instance; there the
// hand-over thread runs until the process ends or the plugin is destroyed. A launch that finds
// another instance running exits 0 once it has handed over, or returns an error when that
// instance cannot be reached within io_timeout (it never goes on as a second instance).
std::unique_ptr<Plugin> single_instance(SecondInstanceCallback callback, SingleInstanceOptions options = {});

// The hand-over message: what a second launch sends.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    std::optional<std::string> activation_token;
    bool operator==(const Handover&) const = default;
};

// The message's bytes, integers unsigned 32-bit little-endian:
//   "ASH" and the format version 0x01              4 bytes
//   the number of bytes that follow                u32
//   the number of arguments, then each argument    u32, then per argument u32 length + bytes
//   the working folder                             u32 length + bytes
//   whether a token follows (0 or 1), the token    1 byte, then when 1: u32 length + bytes
// Strings are any bytes. Throws std::length_error for a string or message past 4 GiB.
std::string encode_handover(const Handover& handover);

// Reads one message; an error for anything that is not exactly one well-formed message (short,
// trailing bytes, a length past the end, more than max_handover_arguments arguments) or that is
// longer than `max_bytes`.
std::expected<Handover, Error> decode_handover(std::string_view bytes,
                                               std::size_t max_bytes = default_max_handover_bytes);

}  // namespace appshell::plugins
