/*
 * Tests the single-instance plugin at two levels: the byte format of the hand-over message that a
 * later launch sends to the running instance, and the whole start-up protocol between real
 * processes. Launch spawns the helper program with piped standard streams and a chosen
 * environment. SingleInstanceTest builds the first instance inside this process, in a fresh
 * temporary folder with a unique identifier, and Recorder collects every hand-over its callback
 * receives. A typical test makes this process the first instance, starts helpers that must hand
 * over and exit 0, then waits on the recorder for what they sent. Other tests hold the lock by
 * hand, plant things at the socket path, or act as another user when run as root, to check
 * refusals and timeouts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <appshell/plugins/deep_link.hpp>
#include <appshell/plugins/single_instance.hpp>
#include <appshell/testing.hpp>
#include <weburl/url.hpp>

#include "scoped_env.hpp"

// Read by Launch to copy this process's environment into each helper's.
extern char** environ;

namespace appshell::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::ScopedEnv;

// Bounds that only keep a broken build from hanging; nothing here is timed against them.
constexpr auto patience = 10s;
// A user id other than the test's, used only when running as root for folders, sockets and peers
// of another user; the expected error messages name it as user 65534.
constexpr uid_t nobody = 65534;

// ---- the message -------------------------------------------------------------------------

std::string u32(std::uint32_t value) {
    // Little-endian, lowest byte first: u32(2) is the bytes 02 00 00 00.
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
    return out;
}

// A length-prefixed string: text("bc") is u32(2) followed by 'b' and 'c', six bytes in all.
std::string text(std::string_view value) { return u32(static_cast<std::uint32_t>(value.size())) + std::string(value); }

// A message with a correct header around `body`.
std::string framed(const std::string& body) {
    // Four header bytes (the cases below treat the first three as the magic and the fourth as the
    // version), then the body's length, then the body; framed("") is the eight header bytes alone.
    return std::string("ASH\x01", 4) + u32(static_cast<std::uint32_t>(body.size())) + body;
}

// Round-trips the edge cases: an empty hand-over, NUL and non-UTF-8 bytes inside arguments, an
// empty token kept apart from no token, and exactly max_handover_arguments arguments, which the
// limit case below shows is the most accepted.
TEST(HandoverMessage, decodes_what_it_encodes) {
    const std::vector<Handover> cases = {
        {},
        {{"velto://open?x=1"}, "/home/someone", std::nullopt},
        {{"--flag", "two words", ""}, "/", std::string("token-1")},
        {{std::string("nul\0inside", 10), "\xff\xfe"}, "relative/dir", std::string()},
        {std::vector<std::string>(max_handover_arguments, "a"), "", std::nullopt},
    };
    for (const auto& handover : cases) {
        auto bytes = encode_handover(handover);
        auto decoded = decode_handover(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, handover);
    }
}

TEST(HandoverMessage, has_the_documented_layout) {
    Handover handover{{"a", "bc"}, "/d", std::string("t")};
    // Body order: argument count, each argument, working folder, a one-byte flag saying whether a
    // token follows, then the token; with no token the flag is 0 and nothing follows it.
    std::string body = u32(2) + text("a") + text("bc") + text("/d") + '\x01' + text("t");
    EXPECT_EQ(encode_handover(handover), framed(body));
}

// Every case must fail, and with the same generic message, whatever part of the message is wrong.
TEST(HandoverMessage, rejects_anything_but_one_well_formed_message) {
    const std::string good = encode_handover({{"x", "yz"}, "/w", std::string("tok")});
    struct Case {
        const char* what;
        std::string bytes;
        // The decoder's size limit for this case; only the last case lowers it.
        std::size_t max_bytes = default_max_handover_bytes;
    };
    // In "announced size short of the end" the header claims good.size() - 9, one less than the
    // real body of good.size() - 8; "argument count past the limit" supplies one zero length field
    // per argument, so only the count itself is at fault.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"half a header", good.substr(0, 5)},
        {"header only", good.substr(0, 8)},
        {"truncated by one byte", good.substr(0, good.size() - 1)},
        {"a trailing byte", good + "x"},
        {"two messages", good + good},
        {"wrong magic", "XSH" + good.substr(3)},
        {"unknown version", std::string("ASH\x02", 4) + good.substr(4)},
        {"announced size past the end", std::string("ASH\x01", 4) + u32(1000) + good.substr(8)},
        {"announced size short of the end",
         std::string("ASH\x01", 4) + u32(static_cast<std::uint32_t>(good.size() - 9)) + good.substr(8)},
        {"no argument count", framed("")},
        {"argument count past the bytes", framed(u32(3) + text("a") + text("/") + '\x00')},
        {"argument count past the limit",
         framed(u32(max_handover_arguments + 1) + std::string(4 * (max_handover_arguments + 1), '\0') + text("") +
                '\x00')},
        {"huge argument count", framed(u32(0xffffffff) + text("/") + '\x00')},
        {"argument length past the end", framed(u32(1) + u32(50) + "abc")},
        {"no working folder", framed(u32(1) + text("a"))},
        {"no token flag", framed(u32(0) + text("/"))},
        {"token flag 2", framed(u32(0) + text("/") + '\x02' + text("t"))},
        {"token missing after its flag", framed(u32(0) + text("/") + '\x01')},
        {"token length past the end", framed(u32(0) + text("/") + '\x01' + u32(9) + "t")},
        {"bytes after the last field", framed(u32(0) + text("/") + '\x00' + "z")},
        {"over the size limit", good, good.size() - 1},
    };
    for (const auto& c : cases) {
        auto decoded = decode_handover(c.bytes, c.max_bytes);
        EXPECT_FALSE(decoded) << c.what;
        if (!decoded) {
            EXPECT_NE(decoded.error().message.find("malformed hand-over message"), std::string::npos) << c.what;
        }
    }
    // A limit equal to the message size passes, so the last case fails by exactly one byte.
    EXPECT_TRUE(decode_handover(good, good.size()));
}

// ---- processes ---------------------------------------------------------------------------

// A helper launch: a real process with pipes on its standard input, output and error.
class Launch {
public:
    // args follow the helper's path in argv; env entries add to or replace inherited variables;
    // cwd, when set, is the folder the helper starts in.
    struct Setup {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::optional<fs::path> cwd;
    };

    explicit Launch(const Setup& setup) {
        // Each pair is {read end, write end}; the helper gets in[0], out[1] and err[1].
        int in[2], out[2], err[2];
        // Close-on-exec, so that no other launch inherits our ends and keeps a pipe open.
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 onto the standard descriptors clears close-on-exec on the copies, so they survive
        // the exec while the original pipe ends do not.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // Changes the child's folder before the exec; the hand-over reports this folder as its
        // working folder.
        if (setup.cwd) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd->c_str());

        // The helper's path is both argv[0] and the program posix_spawn runs.
        std::vector<std::string> argv{SINGLE_INSTANCE_HELPER};
        argv.insert(argv.end(), setup.args.begin(), setup.args.end());
        std::vector<std::string> envp;
        // Drops both activation token variables so one in the test runner's environment never
        // reaches a hand-over, and drops names setup.env sets so each appears once.
        for (char** entry = environ; *entry; ++entry) {
            std::string_view item(*entry);
            auto name = item.substr(0, item.find('='));
            if (name == "XDG_ACTIVATION_TOKEN" || name == "DESKTOP_STARTUP_ID" || setup.env.contains(std::string(name)))
                continue;
            envp.emplace_back(item);
        }
        for (const auto& [name, value] : setup.env) envp.push_back(name + "=" + value);
        // The pointers point into the strings, so argv and envp must stay alive and unchanged
        // until posix_spawn returns.
        auto pointers = [](std::vector<std::string>& strings) {
            std::vector<char*> out;
            for (auto& s : strings) out.push_back(s.data());
            out.push_back(nullptr);
            return out;
        };
        auto argv_pointers = pointers(argv);
        auto envp_pointers = pointers(envp);
        // posix_spawn returns an error number rather than setting errno, hence strerror(spawned)
        // below.
        int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argv_pointers.data(),
                                    envp_pointers.data());
        // The child's ends are closed here whatever the outcome; while this process kept out[1]
        // open, reading standard output would never reach end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // This object keeps the parent's ends: it writes standard input and reads standard output
        // and error.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (spawned != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
    }

    // A helper whose exit was never collected is killed and reaped, so no test leaves a running
    // process or a zombie behind.
    ~Launch() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) ::close(fd);
    }

    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    pid_t pid() const { return pid_; }

    // Writes a single byte to the helper's standard input; tests pair it with SI_WAIT=1 so that
    // launches started one after another are released together.
    void go() {
        char byte = 'g';
        ASSERT_EQ(::write(stdin_, &byte, 1), 1);
    }
    // Closing gives the helper end of file on its input; the race test does this to let the
    // remaining instance finish and exit.
    void close_stdin() {
        ::close(stdin_);
        stdin_ = -1;
    }

    // The next line of standard output; nothing when it ends or `timeout` passes first.
    std::optional<std::string> line(std::chrono::milliseconds timeout = patience) {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            // A complete line already buffered is served before any read, so lines that arrived
            // together in one read are not lost.
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return out;
            }
            // read_some fails on timeout, end of file or error; a partial line without its newline
            // stays in buffer_ for the next call.
            if (!read_some(stdout_, buffer_, deadline)) return std::nullopt;
        }
    }

    // The exit status; nothing when it is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = patience) {
        auto deadline = Clock::now() + timeout;
        // Polls with WNOHANG every 2 ms instead of blocking so the deadline applies; the status is
        // cached because a process can be reaped only once.
        while (!status_) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            // A death by signal maps to 128 plus its number, as a shell reports it, so SIGKILL
            // gives 137.
            if (done == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (Clock::now() >= deadline)
                return std::nullopt;
            else
                std::this_thread::sleep_for(2ms);
        }
        return status_;
    }

    // Reaping through wait() caches the status, so the destructor does not signal the pid again.
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        wait();
    }

    // Standard error up to the process's end.
    std::string errors() {
        std::string all;
        auto deadline = Clock::now() + patience;
        // Reads until end of file, which comes once everything holding the pipe's write end has
        // closed it, or until the deadline passes.
        while (read_some(stderr_, all, deadline)) {
        }
        return all;
    }

private:
    // Waits no longer than the time left to the deadline, then appends what a single read returns;
    // false on timeout, poll error, end of file or read error.
    static bool read_some(int fd, std::string& into, Clock::time_point deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        into.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    // -1 marks a closed descriptor; the destructor and close_stdin rely on it.
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    // Standard output read but not yet returned as a line.
    std::string buffer_;
    // Set once waitpid has collected the helper; the destructor kills only while it is empty.
    std::optional<int> status_;
};

// Keeps empty fields: "a\t\tb" gives three and "" gives one empty field; at the last field end is
// npos, so the substring takes the rest.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto end = line.find(separator, start);
        out.push_back(line.substr(start, end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}

// ---- the running instance ----------------------------------------------------------------

struct Received {
    // The arguments and working folder a single callback call received.
    std::vector<std::string> args;
    std::string cwd;
};

// What the callback saw, for a test to wait on.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Received> calls;
    // How many calls are inside the callback at once; a call that finds another already counted
    // sets overlapped.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    // Time each call sleeps while counted as running, widening the window in which overlapping
    // calls would be caught.
    std::chrono::milliseconds dwell{0};

    SecondInstanceCallback callback() {
        // Captures this, so the Recorder must outlive any application using the callback; the
        // fixture declares app_ after recorder_, so app_ is destroyed first.
        return [this](App, std::vector<std::string> args, std::string cwd) {
            // fetch_add returns the previous count, so any non-zero value means another call was
            // already inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            std::this_thread::sleep_for(dwell);
            running.fetch_sub(1);
            // Recording and notifying under the lock means wait_for cannot miss a call between its
            // check and its wait.
            std::lock_guard guard(lock);
            calls.push_back({std::move(args), std::move(cwd)});
            changed.notify_all();
        };
    }

    // True once at least count calls are recorded, false after patience; counts accumulate over a
    // test, so callers pass the earlier count plus the calls they expect.
    bool wait_for(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, patience, [&] { return calls.size() >= count; });
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return calls.size();
    }
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp creates the folder with owner-only rights, so each test starts from a private
        // runtime folder.
        char pattern[] = "/tmp/si-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The pid and a per-process serial keep lock and socket names of different tests and of
        // concurrent test runs from colliding.
        static int serial = 0;
        identifier_ = "test.single-instance." + std::to_string(::getpid()) + "." + std::to_string(++serial);
    }
    void TearDown() override {
        // Before the folder goes, so that the hand-over thread is gone with it.
        app_.reset();
        std::error_code ignored;
        // Some tests narrow the folder's rights; remove_all needs owner rights back to enter it
        // and delete its entries. Failures are ignored.
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    fs::path lock_path() const { return dir_ / (identifier_ + ".lock"); }
    fs::path socket_path() const { return dir_ / (identifier_ + ".sock"); }

    SingleInstanceOptions options() const {
        SingleInstanceOptions o;
        o.runtime_dir = dir_;
        // The in-process instance gets a fixed argument list of its own, and its runtime folder is
        // the private test folder.
        o.arguments = std::vector<std::string>{"in-process"};
        return o;
    }

    Description description() const {
        Description d;
        // The identifier names the lock and socket files, as lock_path and socket_path show.
        d.config.identifier = identifier_;
        d.config.product_name = "Single instance test";
        return d;
    }

    // Builds an application in this process. Only when the lock is free: were it held, the
    // build would hand over and end the test process.
    std::expected<App, Error> build(SingleInstanceOptions o) {
        return Builder()
            .plugin(single_instance(recorder_.callback(), std::move(o)))
            .backend(headless_.factory())
            .build(description());
    }
    // Keeps the built App in app_, so it lives until the test or TearDown resets it.
    void become_first(SingleInstanceOptions o) {
        auto app = build(std::move(o));
        ASSERT_TRUE(app) << app.error().message;
        app_.emplace(std::move(*app));
    }
    void become_first() { become_first(options()); }

    // emplace does not overwrite, so entries the caller already passed in env win; tests wanting
    // other values assign them to setup.env afterwards.
    Launch::Setup helper(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) const {
        env.emplace("SI_RUNTIME_DIR", dir_.string());
        env.emplace("SI_IDENTIFIER", identifier_);
        env.emplace("SI_IO_TIMEOUT_MS", "5000");
        return {std::move(args), std::move(env), std::nullopt};
    }

    // Takes the lock as a running instance would, without listening.
    int hold_lock() {
        // With LOCK_NB the flock fails at once if the lock is taken; the returned descriptor holds
        // the lock until it is closed.
        int fd = ::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    }
    bool lock_is_free() const {
        int fd = ::open(lock_path().c_str(), O_RDWR | O_CLOEXEC);
        // A missing lock file counts as free; any other failure to open counts as held.
        if (fd < 0) return errno == ENOENT;
        // A fresh open has its own open file description, so this conflicts even with a lock this
        // process holds through another descriptor; a successful try is released by the close.
        bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }

    int connect_to_instance() const {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_path().c_str());
        // Only connects; the caller decides what, if anything, to send.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        return fd;
    }

    // A second launch that should hand over: it exits 0 and the callback sees it.
    void expect_hand_over(const std::vector<std::string>& args) {
        // Counting from before makes the wait ask for exactly one more call, whatever earlier
        // steps recorded.
        auto before = recorder_.count();
        Launch launch(helper(args));
        // The streamed errors() is read only if the expectation fails, so a passing check does not
        // wait for end of file on standard error.
        EXPECT_EQ(launch.wait(), 0) << launch.errors();
        ASSERT_TRUE(recorder_.wait_for(before + 1));
        std::lock_guard guard(recorder_.lock);
        // back() is this launch's record because the count grew by one since before.
        EXPECT_EQ(recorder_.calls.back().args, args);
    }

    fs::path dir_;
    std::string identifier_;
    Recorder recorder_;
    testing::Headless headless_;
    std::optional<App> app_;
};

// Counts entries of /proc/self/fd, so Linux only; the iterator's own descriptor is counted each
// time, so two counts stay comparable.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// lstat, so a symbolic link is reported as itself instead of being followed.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST_F(SingleInstanceTest, first_instance_holds_a_private_lock_and_socket_whatever_the_umask) {
    // With umask 0 nothing is masked, so the 0600 checks show that the plugin gives the lock and
    // socket those rights itself.
    mode_t previous = ::umask(0);
    become_first();
    ::umask(previous);

    auto lock = stat_of(lock_path());
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    // & 07777 drops the file type bits, leaving the rights together with the setuid, setgid and
    // sticky bits.
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
    auto socket = stat_of(socket_path());
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
    EXPECT_EQ(socket.st_uid, ::geteuid());
    EXPECT_FALSE(lock_is_free());

    // Gone with the application: the lock is free and the socket removed.
    app_.reset();
    EXPECT_TRUE(lock_is_free());
    // symlink_status, so even a leftover dangling link at the socket path would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path())));
}

TEST_F(SingleInstanceTest, without_a_usable_runtime_folder_a_private_one_is_made_in_the_cache_folder) {
    fs::path open_to_others = dir_ / "open";
    fs::create_directory(open_to_others);
    // A folder anyone can write, standing for an unusable XDG_RUNTIME_DIR.
    fs::permissions(open_to_others, fs::perms::all);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    // HOME inside the test folder keeps the default cache folder under dir_, where every folder
    // made can be checked and removed.
    ScopedEnv home("HOME", (dir_ / "home").string());
    struct Case {
        const char* runtime_dir;
        std::optional<std::string> cache_home;
        fs::path expected;
    };
    // The expected fallback whenever XDG_CACHE_HOME is unset or not absolute:
    // HOME/.cache/<identifier>/single-instance.
    const fs::path below_home = dir_ / "home" / ".cache" / identifier_ / "single-instance";
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, below_home},
        {"relative/dir", std::nullopt, below_home},
        {open_to_others.c_str(), std::nullopt, below_home},
        {nullptr, (dir_ / "cache").string(), dir_ / "cache" / identifier_ / "single-instance"},
        {nullptr, "relative/cache", below_home},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.runtime_dir ? c.runtime_dir : "unset") + ", cache " +
                                 c.cache_home.value_or("unset");
        runtime.set(c.runtime_dir ? std::optional<std::string>(c.runtime_dir) : std::nullopt);
        cache.set(c.cache_home);
        SingleInstanceOptions o = options();
        // Without an explicit runtime_dir the plugin chooses the folder from the environment.
        o.runtime_dir.reset();
        // Takes even our own write right away; the folders, lock and socket get theirs back.
        mode_t previous = ::umask(0277);
        become_first(o);
        ::umask(previous);
        // Walks from the socket's folder up to, but not including, dir_, so each folder on that
        // path must be an owner-only folder.
        for (auto folder = c.expected; folder != dir_; folder = folder.parent_path()) {
            auto st = stat_of(folder);
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << what << ": " << folder;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << what << ": " << folder;
        }
        EXPECT_TRUE(S_ISSOCK(stat_of(c.expected / (identifier_ + ".sock")).st_mode)) << what;
        // Each case starts again with no instance and no home or cache folders.
        app_.reset();
        fs::remove_all(dir_ / "home");
        fs::remove_all(dir_ / "cache");
    }
}

TEST_F(SingleInstanceTest, a_folder_another_user_made_under_tmp_does_not_stop_the_start) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Where the fallback folder once was: another user can make it before us.
    fs::path squatted = fs::path("/tmp") / (identifier_ + "-" + std::to_string(::geteuid()));
    fs::create_directory(squatted);
    ASSERT_EQ(::chown(squatted.c_str(), nobody, nobody), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    SingleInstanceOptions o = options();
    o.runtime_dir.reset();
    {
        // The braces end the App before the squatted folder is removed.
        auto app = build(o);
        EXPECT_TRUE(app) << app.error().message;
    }
    fs::remove(squatted);
}

TEST_F(SingleInstanceTest, a_fallback_folder_that_is_a_symbolic_link_is_refused) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    fs::create_directories(dir_ / "cache" / identifier_);
    // The link points at dir_, itself a private folder, so the refusal comes from the link and not
    // from its target.
    fs::create_directory_symlink(dir_, dir_ / "cache" / identifier_ / "single-instance");
    SingleInstanceOptions o = options();
    o.runtime_dir.reset();
    auto app = build(o);
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().message.find("symbolic link"), std::string::npos) << app.error().message;
}

TEST_F(SingleInstanceTest, a_runtime_folder_too_long_for_a_socket_address_still_works) {
    // Two 100-character names push the socket path past sun_path, which holds 108 bytes on Linux.
    fs::path deep = dir_ / std::string(100, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    // Both new folders made owner-only, so they pass the runtime folder checks.
    fs::permissions(dir_ / std::string(100, 'd'), fs::perms::owner_all);
    fs::permissions(deep, fs::perms::owner_all);
    ASSERT_GT((deep / (identifier_ + ".sock")).native().size(), sizeof(sockaddr_un::sun_path));
    SingleInstanceOptions o = options();
    o.runtime_dir = deep;
    become_first(o);
    EXPECT_TRUE(S_ISSOCK(stat_of(deep / (identifier_ + ".sock")).st_mode));
    auto before = recorder_.count();
    auto setup = helper({"through a long path"});
    // The helper must reach the instance through the same long folder.
    setup.env["SI_RUNTIME_DIR"] = deep.string();
    Launch launch(setup);
    EXPECT_EQ(launch.wait(), 0) << launch.errors();
    ASSERT_TRUE(recorder_.wait_for(before + 1));
    std::lock_guard guard(recorder_.lock);
    EXPECT_EQ(recorder_.calls.back().args, std::vector<std::string>{"through a long path"});
}

TEST_F(SingleInstanceTest, a_runtime_folder_that_others_could_change_is_refused) {
    struct Case {
        const char* what;
        fs::path path;
        const char* expected;
    };
    fs::path group_writable = dir_ / "group", other_writable = dir_ / "other", a_file = dir_ / "file";
    fs::create_directory(group_writable);
    // Group write alone is enough to be refused.
    fs::permissions(group_writable, fs::perms::owner_all | fs::perms::group_write);
    fs::create_directory(other_writable);
    fs::permissions(other_writable, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
    std::ofstream(a_file) << "x";
    std::vector<Case> cases = {
        {"relative", "relative/dir", "not an absolute path"},
        {"missing", dir_ / "missing", "cannot be opened"},
        {"a file", a_file, "not a folder"},
        {"group-writable", group_writable, "can be written by other users"},
        {"other-writable", other_writable, "can be written by other users"},
    };
    // Giving a folder to another user needs root, so this case exists only then.
    if (::geteuid() == 0) {
        fs::path foreign = dir_ / "foreign";
        fs::create_directory(foreign);
        fs::permissions(foreign, fs::perms::owner_all);
        ASSERT_EQ(::chown(foreign.c_str(), nobody, nobody), 0);
        // The expected message names the owner by number.
        cases.push_back({"another user's", foreign, "belongs to user 65534"});
    }
    for (const auto& c : cases) {
        SingleInstanceOptions o = options();
        o.runtime_dir = c.path;
        auto app = build(o);
        ASSERT_FALSE(app) << c.what;
        EXPECT_NE(app.error().message.find(c.expected), std::string::npos) << c.what << ": " << app.error().message;
    }
}

TEST_F(SingleInstanceTest, something_in_the_way_of_the_socket_stops_the_first_instance_and_is_kept) {
    struct Case {
        const char* what;
        // Builds something at the given socket path before the build runs.
        std::function<void(const fs::path&)> make;
        const char* expected;
    };
    std::vector<Case> cases = {
        {"a plain file", [](const fs::path& p) { std::ofstream(p) << "keep me"; }, "is not a socket"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a socket"},
        {"a symbolic link", [this](const fs::path& p) { fs::create_symlink(dir_ / "elsewhere", p); }, "symbolic link"},
    };
    // Bound as root, then given to nobody with lchown: a real socket of another user.
    if (::geteuid() == 0)
        cases.push_back({"another user's socket",
                         [](const fs::path& p) {
                             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                             sockaddr_un address{};
                             address.sun_family = AF_UNIX;
                             std::strcpy(address.sun_path, p.c_str());
                             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                             ::close(fd);
                             ASSERT_EQ(::lchown(p.c_str(), nobody, nobody), 0);
                         },
                         "is a socket of user 65534"});
    for (const auto& c : cases) {
        c.make(socket_path());
        auto before = stat_of(socket_path());
        auto app = build(options());
        ASSERT_FALSE(app) << c.what;
        // The message must name the socket path followed by a space.
        EXPECT_NE(app.error().message.find(socket_path().string() + " "), std::string::npos) << app.error().message;
        EXPECT_NE(app.error().message.find(c.expected), std::string::npos) << c.what << ": " << app.error().message;
        auto after = stat_of(socket_path());
        // The same inode after the failed build shows the thing was neither removed nor replaced.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        // A free lock shows the failed build let go of it.
        EXPECT_TRUE(lock_is_free()) << c.what;
        // Clears the socket path for the next case.
        fs::remove_all(socket_path());
    }
}

TEST_F(SingleInstanceTest, a_second_launch_hands_over_its_arguments_folder_and_token_then_exits_0) {
    become_first();
    fs::path cwd = dir_ / "where the launch ran";
    fs::create_directory(cwd);
    struct Case {
        std::map<std::string, std::string> env;
        std::string token;
    };
    // The third case shows XDG_ACTIVATION_TOKEN preferred over DESKTOP_STARTUP_ID; the fourth
    // expects the third's token, since the empty variable sets none.
    const std::vector<Case> cases = {
        {{{"XDG_ACTIVATION_TOKEN", "wayland-token"}}, "wayland-token"},
        {{{"DESKTOP_STARTUP_ID", "x11-startup-id"}}, "x11-startup-id"},
        {{{"XDG_ACTIVATION_TOKEN", "wayland-wins"}, {"DESKTOP_STARTUP_ID", "x11-loses"}}, "wayland-wins"},
        // An empty variable is no token: the one from before stays.
        {{{"XDG_ACTIVATION_TOKEN", ""}}, "wayland-wins"},
    };
    // A URL with a query, a flag, an argument with a space and an empty argument must all arrive
    // unchanged.
    const std::vector<std::string> args{"velto://invite/abc?x=1", "--flag", "two words", ""};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Launch::Setup setup = helper(args);
        for (const auto& [name, value] : cases[i].env) setup.env[name] = value;
        setup.cwd = cwd;
        Launch launch(setup);
        EXPECT_EQ(launch.wait(), 0) << launch.errors();
        // Any output within a second would mean the helper went on as an instance.
        EXPECT_EQ(launch.line(1s), std::nullopt) << "a launch that handed over must not go on as an instance";
        // i + 1 because calls accumulate over the cases.
        ASSERT_TRUE(recorder_.wait_for(i + 1));
        {
            std::lock_guard guard(recorder_.lock);
            EXPECT_EQ(recorder_.calls[i].args, args);
            EXPECT_EQ(recorder_.calls[i].cwd, cwd.string());
        }
        // The backend keeps the last activation token it was given.
        EXPECT_EQ(headless_.activation_token(), cases[i].token);
    }
    EXPECT_EQ(recorder_.count(), cases.size());
}

TEST_F(SingleInstanceTest, a_hand_over_emits_its_links_on_the_main_thread_before_the_callback_runs) {
    Description d = description();
    // Configures the deep-link plugin to accept the velto scheme.
    d.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"velto"}}}}}}};
    std::atomic<bool> emitted{false}, emitted_before_callback{false};
    auto record = recorder_.callback();
    auto app = Builder()
                   .plugin(single_instance(
                       [&, record](App app, std::vector<std::string> args, std::string cwd) {
                           emitted_before_callback = emitted.load();
                           record(std::move(app), std::move(args), std::move(cwd));
                       },
                       options()))
                   .plugin(deep_link(std::vector<std::string>{}))
                   .backend(headless_.factory())
                   .build(std::move(d));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(*app);
    std::vector<std::string> payloads;
    app->listen(std::string(new_url_event), [&](const Event& event) {
        payloads.push_back(event.payload);
        emitted = true;
    });
    // As the set-up hook does once it listens.
    (void)app->state<DeepLink>().launch_links();

    // Only the velto URL matches the configured scheme; the flag and the https URL must not be
    // emitted.
    Launch launch(helper({"velto://invite/abc", "--not-a-link", "https://example.com/"}));
    // The main loop, as GTK would run it, until the callback has run.
    auto deadline = Clock::now() + patience;
    // run_posted drains work posted to the main thread; the loop runs until the callback has been
    // recorded.
    while (recorder_.count() == 0 && Clock::now() < deadline) {
        headless_.run_posted();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(launch.wait(), 0) << launch.errors();
    // One event whose payload is a JSON array holding the one matching link.
    EXPECT_EQ(payloads, std::vector<std::string>{R"(["velto://invite/abc"])"});
    EXPECT_TRUE(emitted_before_callback);
    // The deep-link state refers back to the application; without this it would outlive the test.
    testing::shutdown(*app_);
}

// A plugin that runs `work` while the application is being built, after the plugins before it.
class DuringBuild final : public Plugin {
public:
    explicit DuringBuild(std::function<void()> work) : work_(std::move(work)) {}
    std::string_view name() const override { return "during-build"; }
    // Runs work inside initialize, so its place in the builder's plugin order decides which
    // plugins exist when it runs.
    std::expected<void, Error> initialize(App&, const Json&) override {
        work_();
        return {};
    }

private:
    std::function<void()> work_;
};

TEST_F(SingleInstanceTest, links_handed_over_before_set_up_reads_the_launch_links_follow_them_in_order) {
    Description d = description();
    d.config.plugins = {{"deep-link", {{"desktop", {{"schemes", {"velto"}}}}}}};
    auto app = Builder()
                   .plugin(single_instance(recorder_.callback(), options()))
                   // A launch that hands over while the plugins after the first are still being made.
                   .plugin(std::make_unique<DuringBuild>([this] {
                       // The single-instance plugin before this one already listens, so this
                       // launch hands over and exits while deep_link is not yet made.
                       Launch early(helper({"velto://invite/while-building"}));
                       EXPECT_EQ(early.wait(), 0) << early.errors();
                   }))
                   .plugin(deep_link(std::vector<std::string>{"velto://invite/launch"}))
                   .backend(headless_.factory())
                   .build(std::move(d));
    ASSERT_TRUE(app) << app.error().message;
    app_.emplace(*app);
    // Then one once it is built, with the loop not yet running and no listener.
    expect_hand_over({"velto://invite/before-set-up", "--flag"});
    // The launch during the build and the one just made.
    ASSERT_TRUE(recorder_.wait_for(2));

    std::vector<std::string> payloads;
    app->listen(std::string(new_url_event), [&](const Event& event) { payloads.push_back(event.payload); });
    std::vector<std::string> links;
    // Launch links hold the link the application was started with, then both handed-over links in
    // arrival order; the non-link --flag is left out.
    for (const auto& url : app->state<DeepLink>().launch_links()) links.push_back(url.href());
    EXPECT_EQ(links, (std::vector<std::string>{"velto://invite/launch", "velto://invite/while-building",
                                               "velto://invite/before-set-up"}));
    // Links already taken into the launch links are not also emitted as events.
    headless_.run_posted();
    EXPECT_TRUE(payloads.empty());

    // From now on a hand-over is an event.
    Launch later(helper({"velto://invite/after-set-up"}));
    auto deadline = Clock::now() + patience;
    while (recorder_.count() < 3 && Clock::now() < deadline) {
        headless_.run_posted();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(later.wait(), 0) << later.errors();
    EXPECT_EQ(payloads, std::vector<std::string>{R"(["velto://invite/after-set-up"])"});
    testing::shutdown(*app_);
}

TEST_F(SingleInstanceTest, a_launch_whose_arguments_do_not_fit_hands_over_the_essential_ones) {
    become_first();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> kept;
    };
    // Far more arguments than the decoder allows, with essential ones at positions 10 and 4500.
    std::vector<std::string> many(max_handover_arguments + 904, "filler");
    many[10] = "keep:first";
    many[4500] = "keep:second";
    // 80 arguments of 4096 bytes, about 320 KiB, far over the 65536-byte limit set below; only the
    // last is essential.
    std::vector<std::string> long_ones(80, std::string(4096, 'x'));
    long_ones[79] = "keep:last";
    const std::vector<Case> cases = {
        {"more arguments than fit", many, {"keep:first", "keep:second"}},
        {"more bytes than fit", long_ones, {"keep:last"}},
        {"nothing essential among them", std::vector<std::string>(max_handover_arguments + 1, "filler"), {}},
    };
    for (const auto& c : cases) {
        auto before = recorder_.count();
        auto setup = helper(c.args);
        // Arguments starting with keep: count as essential; the message limit is lowered to 65536
        // bytes.
        setup.env["SI_ESSENTIAL_PREFIX"] = "keep:";
        setup.env["SI_MAX_MESSAGE_BYTES"] = "65536";
        Launch launch(setup);
        EXPECT_EQ(launch.wait(), 0) << c.what << ": " << launch.errors();
        auto errors = launch.errors();
        // For the long arguments this reads "80 arguments do not fit in one hand-over; handing
        // over 1 of them, leaving out 79".
        EXPECT_NE(errors.find(std::to_string(c.args.size()) + " arguments do not fit in one hand-over; handing over " +
                              std::to_string(c.kept.size()) + " of them, leaving out " +
                              std::to_string(c.args.size() - c.kept.size())),
                  std::string::npos)
            << c.what << ": " << errors;
        ASSERT_TRUE(recorder_.wait_for(before + 1)) << c.what;
        std::lock_guard guard(recorder_.lock);
        // Only the essential arguments arrive, in their original order.
        EXPECT_EQ(recorder_.calls.back().args, c.kept) << c.what;
    }
    // Without a picker such a launch fails, as it always has.
    auto setup = helper(many);
    Launch launch(setup);
    EXPECT_EQ(launch.wait(), 101);
    EXPECT_NE(launch.errors().find("cannot hand over " + std::to_string(many.size()) + " arguments"),
              std::string::npos);
}

TEST_F(SingleInstanceTest, concurrent_second_launches_are_each_handed_over_once_and_never_overlap) {
    // A short sleep inside each call makes overlapping calls likely to be caught.
    recorder_.dwell = 5ms;
    become_first();
    constexpr int launches = 20;
    std::vector<std::unique_ptr<Launch>> started;
    for (int i = 0; i < launches; ++i) {
        auto setup = helper({"launch-" + std::to_string(i)});
        // Each helper waits for go() before it connects.
        setup.env["SI_WAIT"] = "1";
        started.push_back(std::make_unique<Launch>(setup));
    }
    // All twenty are started first, then released, so they hand over at about the same time.
    for (auto& launch : started) launch->go();
    for (auto& launch : started) EXPECT_EQ(launch->wait(), 0) << launch->errors();
    ASSERT_TRUE(recorder_.wait_for(launches));
    // A multiset, so a hand-over delivered twice would show as a duplicate.
    std::multiset<std::string> seen;
    {
        std::lock_guard guard(recorder_.lock);
        for (const auto& call : recorder_.calls) seen.insert(call.args.at(0));
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < launches; ++i) expected.insert("launch-" + std::to_string(i));
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(recorder_.overlapped);
}

TEST_F(SingleInstanceTest, a_peer_that_stalls_or_sends_garbage_or_too_much_does_not_stop_the_next_hand_over) {
    // Counted before the instance exists, to compare after it is gone.
    auto descriptors_before = open_descriptors();
    SingleInstanceOptions o = options();
    // A short read timeout and a small message limit keep the bad cases quick and make big exceed
    // the limit.
    o.io_timeout = 300ms;
    o.max_message_bytes = 4096;
    become_first(o);
    const std::string good = encode_handover({{"from a bad peer"}, "/", std::nullopt});
    const std::string big = encode_handover({{std::string(8192, 'x')}, "/", std::nullopt});
    struct Case {
        const char* what;
        std::string send;
        bool hang_up = false;
    };
    // "announces a gigabyte" sends only a header claiming 1 << 30 body bytes.
    const std::vector<Case> cases = {
        {"sends nothing", ""},
        {"sends garbage", "GET / HTTP/1.1\r\n\r\n"},
        {"stops half-way", good.substr(0, good.size() / 2)},
        {"hangs up half-way", good.substr(0, good.size() / 2), true},
        {"announces a gigabyte", std::string("ASH\x01", 4) + u32(1u << 30)},
        {"sends more than the limit", big},
        {"sends a message and more", good + "trailing"},
    };
    for (const auto& c : cases) {
        // The bad connection stays open while a good launch hands over, so the instance must serve
        // the next peer without waiting on it.
        int bad = connect_to_instance();
        if (!c.send.empty()) ::send(bad, c.send.data(), c.send.size(), MSG_NOSIGNAL);
        if (c.hang_up) {
            ::close(bad);
            bad = -1;
        }
        expect_hand_over({std::string("after a peer that ") + c.what});
        if (bad >= 0) {
            // Never confirmed: dropped without an answer (a reset when it left bytes unread).
            char reply = 0;
            pollfd p{bad, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1) << c.what;
            // recv gives 0 on an orderly close or -1 on a reset, never the confirmation byte.
            EXPECT_LE(::recv(bad, &reply, 1, 0), 0) << c.what;
            ::close(bad);
        }
    }
    {
        std::lock_guard guard(recorder_.lock);
        // No bad peer's message reached the callback, not even the complete one followed by
        // trailing bytes.
        for (const auto& call : recorder_.calls) EXPECT_NE(call.args, std::vector<std::string>{"from a bad peer"});
    }
    app_.reset();
    // Equal counts show each bad connection, the socket and the lock were closed.
    EXPECT_EQ(open_descriptors(), descriptors_before) << "a connection, the socket or the lock was left open";
}

TEST_F(SingleInstanceTest, a_peer_of_another_user_is_not_served) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    become_first();
    // Open the way in, so that only the peer check stands between the other user and the instance.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(socket_path(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read | fs::perms::others_write);
    const std::string message = encode_handover({{"from another user"}, "/", std::nullopt});
    const std::string path = socket_path().string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Exit codes tell the steps apart: 10 dropping privileges, 11 connecting, 12 no answer within
    // 5 s, 13 a reply byte arrived.
    if (child == 0) {
        // The group goes first, since after giving up root the process could no longer change it.
        if (::setresgid(nobody, nobody, nobody) || ::setresuid(nobody, nobody, nobody)) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char reply = 0;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) ::_exit(12);
        ::_exit(::recv(fd, &reply, 1, 0) <= 0 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    expect_hand_over({"from this user"});
    // A count of 1 means the other user's message never reached the callback.
    EXPECT_EQ(recorder_.count(), 1u);
}

TEST_F(SingleInstanceTest, a_launch_does_not_hand_over_to_an_instance_of_another_user) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // With the lock held, the launch will try to hand over rather than start.
    int lock = hold_lock();
    const std::string path = socket_path().string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Binds as this user, so the file looks right, and listens as another: the peer check sees
    // the listener's user.
    pid_t impostor = ::fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(10);
        if (::setresgid(nobody, nobody, nobody) || ::setresuid(nobody, nobody, nobody)) ::_exit(11);
        if (::listen(fd, 8) != 0) ::_exit(12);
        (void)!::write(ready[1], "r", 1);
        // Sends the confirmation byte to every peer, so only the check of the listener's user can
        // make the launch fail.
        for (;;) {
            int peer = ::accept(fd, nullptr, nullptr);
            char ok = 0x06;
            if (peer >= 0) ::send(peer, &ok, 1, MSG_NOSIGNAL);
            ::close(peer);
        }
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto setup = helper({"should not arrive"});
    setup.env["SI_IO_TIMEOUT_MS"] = "300";
    Launch launch(setup);
    // 101 is the status the helper exits with when it can neither hand over nor start.
    EXPECT_EQ(launch.wait(), 101);
    auto errors = launch.errors();
    EXPECT_NE(errors.find("is served by user 65534"), std::string::npos) << errors;
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(lock);
}

TEST_F(SingleInstanceTest, a_killed_first_instance_leaves_nothing_that_stops_the_next_launch) {
    {
        Launch first(helper());
        // The helper prints "first" once it runs as the instance.
        ASSERT_EQ(first.line(), "first");
        // SIGKILL gives it no chance to clean up its socket or lock.
        first.kill_hard();
    }
    ASSERT_TRUE(S_ISSOCK(stat_of(socket_path()).st_mode)) << "the dead instance's socket is still there";
    // The kernel drops a flock when its holder dies, so the lock is free while the socket file
    // stays.
    ASSERT_TRUE(lock_is_free());
    // The new instance must take over despite the dead socket file.
    become_first();
    expect_hand_over({"after the crash"});
}

TEST_F(SingleInstanceTest, of_launches_at_the_same_moment_exactly_one_is_first_and_the_other_hands_over) {
    for (int round = 0; round < 5; ++round) {
        // A new identifier each round, so no file from an earlier round takes part.
        identifier_ = "test.single-instance.race." + std::to_string(::getpid()) + "." + std::to_string(round);
        std::vector<std::unique_ptr<Launch>> launches;
        for (const char* name : {"one", "two"}) {
            auto setup = helper({name});
            setup.env["SI_WAIT"] = "1";
            launches.push_back(std::make_unique<Launch>(setup));
        }
        for (auto& launch : launches) launch->go();
        // The one that handed over exits 0; the other is still running as the first instance.
        std::optional<int> exited[2];
        auto deadline = Clock::now() + patience;
        // Polls both launches 1 ms each until either exits.
        while (!exited[0] && !exited[1] && Clock::now() < deadline)
            for (int i = 0; i < 2; ++i) exited[i] = launches[i]->wait(1ms);
        // The one that exited is the one that handed over.
        int second = exited[0] ? 0 : 1, first = 1 - second;
        ASSERT_TRUE(exited[second]) << "round " << round;
        EXPECT_EQ(*exited[second], 0) << launches[second]->errors();
        // The hand-over may be served before the winner's build has returned and printed.
        std::set<std::string> lines;
        // Reads two lines from the instance, in either order: "first" and the hand-over it served.
        for (int i = 0; i < 2; ++i)
            if (auto line = launches[first]->line()) lines.insert(*line);
        ASSERT_EQ(lines.size(), 2u) << "round " << round;
        EXPECT_TRUE(lines.contains("first")) << "round " << round;
        lines.erase("first");
        // A hand-over line has three tab-separated fields, the first "handover" and the last the
        // handed-over argument.
        auto fields = split(*lines.begin(), '\t');
        ASSERT_EQ(fields.size(), 3u) << *lines.begin();
        EXPECT_EQ(fields[0], "handover");
        EXPECT_EQ(fields[2], second == 0 ? "one" : "two");
        // End of input lets the remaining instance finish with status 0.
        launches[first]->close_stdin();
        EXPECT_EQ(launches[first]->wait(), 0);
        EXPECT_FALSE(launches[second]->line(1s)) << "the launch that handed over printed something";
    }
}

TEST_F(SingleInstanceTest, a_launch_waits_for_the_lock_holder_to_listen) {
    int lock = hold_lock();
    Launch launch(helper({"early"}));
    std::this_thread::sleep_for(200ms);
    // wait(0ms) checks once: the launch must still be waiting for a listener.
    EXPECT_FALSE(launch.wait(0ms)) << "gave up while the lock holder was starting: " << launch.errors();

    // Serve the one hand-over by hand, as a starting instance would once it listens.
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    int peer = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    std::string bytes;
    char chunk[512];
    // Reads until a whole message decodes, since partial input is rejected.
    while (!decode_handover(bytes)) {
        ssize_t got = ::recv(peer, chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(decode_handover(bytes)->args, std::vector<std::string>{"early"});
    // The confirmation byte the launch waits for before it exits 0.
    char ok = 0x06;
    ASSERT_EQ(::send(peer, &ok, 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(launch.wait(), 0) << launch.errors();
    ::close(peer);
    ::close(listening);
    ::close(lock);
}

TEST_F(SingleInstanceTest, a_launch_becomes_first_when_the_lock_holder_ends_while_it_waits) {
    int lock = hold_lock();
    Launch launch(helper({"patient"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(launch.wait(0ms)) << launch.errors();
    ::close(lock);
    EXPECT_EQ(launch.line(), "first");
}

TEST_F(SingleInstanceTest, a_lock_holder_that_never_answers_makes_the_launch_fail_not_start) {
    int lock = hold_lock();
    auto setup = helper({"unheard"});
    // A short timeout so the unanswered launch gives up quickly.
    setup.env["SI_IO_TIMEOUT_MS"] = "300";
    Launch launch(setup);
    EXPECT_EQ(launch.wait(), 101);
    // No "first" line: with the lock held the launch must fail rather than start as a second
    // instance.
    EXPECT_FALSE(launch.line(1s)) << "became an instance while the lock was held";
    auto errors = launch.errors();
    EXPECT_NE(errors.find("another instance holds " + lock_path().string() + " but cannot be reached"),
              std::string::npos)
        << errors;
    ::close(lock);
}

}  // namespace
}  // namespace appshell::plugins
