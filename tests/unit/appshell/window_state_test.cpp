/*
 * Tests the window-state plugin, which keeps each window's geometry in a JSON file keyed by window
 * label. The file is read when a window opens and written when windows close or the app exits. The
 * serialize and parse functions are checked on their own first, including which malformed entries
 * are dropped. ConfigHome then points XDG_CONFIG_HOME at a temporary folder, and Session runs an
 * App with the plugin on the headless backend. The tests observe results through the backend's
 * recorded operations, the window geometries and the file itself. Work that changes process limits
 * or the user runs in a forked child via in_child, so later tests are unaffected.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <tuple>

#include <appshell/app.hpp>
#include <appshell/plugins/window_state.hpp>
#include <appshell/testing.hpp>

namespace appshell {
namespace {

namespace fs = std::filesystem;
using plugins::parse_window_state;
using plugins::serialize_window_state;
using plugins::WindowStateOptions;

// ConfigHome::folder places the state file under a directory of this name, so it must match the
// identifier Session gives the app.
constexpr const char* identifier = "app.velto.window-state-test";

// Packs every WindowGeometry field into a tuple, so EXPECT_EQ compares whole geometries and prints
// any difference field by field.
auto fields(const WindowGeometry& g) {
    return std::tuple(g.x, g.y, g.has_position, g.width, g.height, g.maximized, g.fullscreen, g.visible, g.decorated);
}

// A geometry with a real position; the other fields keep their defaults, which the tests show as
// not maximized, not fullscreen, visible and decorated.
WindowGeometry geometry(int x, int y, int width, int height) {
    return WindowGeometry{.x = x, .y = y, .has_position = true, .width = width, .height = height};
}

// A missing or unreadable path yields an empty string rather than an exception, and the tests rely
// on that for files that were never written.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes in binary, so NUL and other raw bytes land unchanged; a failure to open is
// silent.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh $XDG_CONFIG_HOME for each test, restored and removed afterwards.
class ConfigHome {
public:
    // mkdtemp fills in the X's in place, so the pattern must be a writable buffer. The "config"
    // subfolder does not exist yet, which leaves creating it to the plugin's save or to save().
    ConfigHome() {
        std::string pattern = (fs::temp_directory_path() / "window-state-test.XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // Remembers an earlier value so the destructor can put it back; if the variable was unset,
        // it is unset again afterwards.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~ConfigHome() {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // The error_code overloads keep cleanup from throwing inside a destructor.
        std::error_code ignored;
        // The read-only-folder case strips write permission from the folder, which would stop
        // remove_all from deleting the file inside it, so owner rights are added back first.
        // Errors are ignored when the folder never existed.
        fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }
    fs::path folder() const { return root_ / "config" / identifier; }
    fs::path file() const { return folder() / ".window-state.json"; }

    // Creates the folder as needed and plants a known good file before a Session starts.
    void save(const std::map<std::string, WindowGeometry>& windows) const {
        fs::create_directories(folder());
        write_text(file(), serialize_window_state(windows));
    }
    std::map<std::string, WindowGeometry> saved() const { return parse_window_state(read_text(file())); }
    // What an interrupted or failed write would leave beside the file.
    std::vector<std::string> stray_files() const {
        std::vector<std::string> stray;
        std::error_code ignored;
        // With an error_code, a folder that does not exist gives no entries, so it counts as
        // having no stray files.
        for (const auto& entry : fs::directory_iterator(folder(), ignored)) {
            auto name = entry.path().filename().string();
            // Any name other than the state file counts, for example a temporary file a save left
            // behind.
            if (name != ".window-state.json") stray.push_back(name);
        }
        return stray;
    }

private:
    // The temporary directory made by mkdtemp, removed whole by the destructor.
    fs::path root_;
    // Empty when XDG_CONFIG_HOME was unset before the test.
    std::optional<std::string> old_;
};

// A running application with the plugin on the headless backend. Not movable: the backend keeps a
// pointer to `headless.monitors`.
class Session {
public:
    // The default is one 1920x1080 monitor at the origin. The monitors are assigned before the app
    // is built or started, so the backend sees them from the first window on. plugin_ takes a raw
    // pointer before ownership moves into the Builder, so exit() can reach the plugin afterwards.
    explicit Session(WindowStateOptions options = {}, std::vector<MonitorArea> monitors = {{0, 0, 1920, 1080}}) {
        headless.monitors = std::move(monitors);
        auto plugin = plugins::window_state(std::move(options));
        plugin_ = plugin.get();
        Description description;
        description.config.identifier = identifier;
        description.config.product_name = "Window State Test";
        auto built = Builder().plugin(std::move(plugin)).backend(headless.factory()).build(std::move(description));
        // When the build fails, app stays empty: open() then returns false, and the destructor
        // skips shutdown.
        if (!built) return;
        app.emplace(*built);
        // Comes after emplace because it takes the App inside the optional, which must not move
        // afterwards.
        headless.start(*app);
    }
    Session(const Session&) = delete;
    ~Session() {
        if (app) testing::shutdown(*app);
    }

    // The saved state may override size, and minimum becomes the window's min_inner_size, which
    // the sizing tests expect the restore to respect. Returns false when there is no app or the
    // window cannot be created.
    bool open(const std::string& label, Size size = {800, 600}, std::optional<Size> minimum = {}) {
        WindowSettings settings;
        settings.label = label;
        settings.url = "index.html";
        settings.inner_size = size;
        settings.min_inner_size = minimum;
        return app && app->create_window(std::move(settings)).has_value();
    }
    // What the window system would report next; the headless window keeps what it is given.
    void move_to(const std::string& label, const WindowGeometry& g) {
        // Labels with no window are ignored.
        if (auto window = app->window(label)) window->apply_geometry(g);
    }
    // The geometry the headless backend holds for the window: what the plugin applied on open, or
    // what move_to set later.
    WindowGeometry geometry_of(const std::string& label) const { return headless.window(label)->geometry; }
    // The backend records operations as "<label>: <name>" strings. Any apply_geometry on the
    // window counts, so open_move_and_close asks before it moves the window.
    bool restored(const std::string& label) const {
        for (const auto& operation : headless.operations()) {
            if (operation == label + ": apply_geometry") return true;
        }
        return false;
    }
    // Closes the window the way a user would; the tests expect the plugin to save when this
    // happens.
    void close(const std::string& label) { headless.close(label); }
    // What run() does once the event loop has ended.
    void exit() { plugin_->on_exit(*app); }

    // Public so tests can read operations and geometries directly.
    testing::Headless headless;
    std::optional<App> app;

private:
    // Not owning; after build the App owns the plugin.
    Plugin* plugin_ = nullptr;
};

// The round trip covers a negative x, an unpositioned hidden undecorated fullscreen window at the
// accepted size extremes of 1 and 65536, a non-ASCII label and an empty label. It then checks the
// on-disk layout: one object per label with all nine fields written out, defaults included.
TEST(WindowStateFile, serialize_then_parse_gives_back_every_window) {
    std::map<std::string, WindowGeometry> windows{
        {"main", {.x = -1200, .y = 40, .has_position = true, .width = 1024, .height = 768, .maximized = true}},
        {"Einstellungen ✓",
         {.x = 0,
          .y = 0,
          .has_position = false,
          .width = 1,
          .height = 65536,
          .fullscreen = true,
          .visible = false,
          .decorated = false}},
        {"", geometry(5, 6, 7, 8)},
    };
    auto text = serialize_window_state(windows);
    auto back = parse_window_state(text);
    ASSERT_EQ(back.size(), windows.size());
    // at() throws if a label was lost, which fails the test.
    for (const auto& [label, g] : windows) EXPECT_EQ(fields(back.at(label)), fields(g)) << label;

    auto document = Json::parse(text);
    EXPECT_EQ(document["main"], (Json{{"x", -1200},
                                      {"y", 40},
                                      {"has_position", true},
                                      {"width", 1024},
                                      {"height", 768},
                                      {"maximized", true},
                                      {"fullscreen", false},
                                      {"visible", true},
                                      {"decorated", true}}));
}

// Files written without has_position still keep their x and y.
TEST(WindowStateFile, an_entry_without_has_position_means_a_real_position) {
    auto windows = parse_window_state(R"({"main": {"x": 10, "y": 20, "width": 300, "height": 200,
        "maximized": false, "fullscreen": false, "visible": true, "decorated": true}})");
    ASSERT_TRUE(windows.contains("main"));
    EXPECT_EQ(fields(windows.at("main")), fields(geometry(10, 20, 300, 200)));
}

struct BadEntry {
    const char* name;
    const char* field;  // replaces one field of a good entry, or the entry itself when `whole`
    // Raw JSON text for the field, or "<missing>" to leave the field out.
    const char* value;
    bool whole = false;
};

class WindowStateBadEntry : public ::testing::TestWithParam<BadEntry> {};

// The broken entry goes under "bad" and a correct one under "good" in the same document, so each
// case checks that one bad entry is dropped on its own and does not discard the whole file.
TEST_P(WindowStateBadEntry, is_left_out_and_the_others_are_kept) {
    const auto& c = GetParam();
    Json good{{"x", 1},
              {"y", 2},
              {"width", 300},
              {"height", 200},
              {"maximized", false},
              {"fullscreen", false},
              {"visible", true},
              {"decorated", true},
              {"has_position", true}};
    std::string bad;
    if (c.whole) {
        bad = c.value;
    } else {
        // The field is erased and then re-added as raw text right after the opening brace, so
        // values a Json object would normalize, such as 800.0, huge integers or 1e300, reach the
        // parser exactly as written. For "width_is_a_fraction" the text becomes {"width":800.5,
        // followed by the other eight fields.
        Json entry = good;
        entry.erase(c.field);
        bad = entry.dump();
        if (std::string(c.value) != "<missing>") bad.insert(1, "\"" + std::string(c.field) + "\":" + c.value + ",");
    }
    auto windows = parse_window_state("{\"bad\":" + bad + ",\"good\":" + good.dump() + "}");
    EXPECT_FALSE(windows.contains("bad")) << bad;
    EXPECT_TRUE(windows.contains("good"));
}

// The cases are: wrong types, a missing key, widths that are not integers (800.0 included), sizes
// of 0, -1 and 65537, an x of 1048577, and integers at and past the 64-bit limits. They also cover
// a double beyond every integer type, a number or null for a flag, text for has_position, and
// entries that are not objects. Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStateBadEntry,
    ::testing::Values(BadEntry{"x_is_text", "x", "\"10\""}, BadEntry{"y_is_missing", "y", "<missing>"},
                      BadEntry{"width_is_a_fraction", "width", "800.5"}, BadEntry{"width_is_a_float", "width", "800.0"},
                      BadEntry{"width_is_zero", "width", "0"}, BadEntry{"height_is_negative", "height", "-1"},
                      BadEntry{"width_is_too_big", "width", "65537"}, BadEntry{"x_is_too_far", "x", "1048577"},
                      BadEntry{"x_is_int64_min", "x", "-9223372036854775808"},
                      BadEntry{"x_is_uint64_max", "x", "18446744073709551615"},
                      BadEntry{"x_overflows_uint64", "x", "99999999999999999999999"},
                      BadEntry{"height_is_a_big_float", "height", "1e300"},
                      BadEntry{"maximized_is_a_number", "maximized", "1"},
                      BadEntry{"visible_is_null", "visible", "null"},
                      BadEntry{"has_position_is_text", "has_position", "\"yes\""},
                      BadEntry{"entry_is_an_array", "", "[1, 2, 300, 200]", true},
                      BadEntry{"entry_is_a_string", "", "\"main\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage the plugin meets at start; each leaves the window at its defaults and never crashes.
struct DamagedFile {
    const char* name;
    // Plants the damage in the fresh config home before the session starts.
    std::function<void(const ConfigHome&)> prepare;
    bool keeps_other = false;   // the readable entry of the window "other" survives a later save
    bool save_fails = false;    // the later save leaves the folder as it was
    bool unprivileged = false;  // needs a user that root's rights do not cover
};

// A valid entry kept as raw text so it can be spliced into damaged documents. substr(9) strips the
// leading "other" key, quotes, colon and space, leaving the bare object for the array case.
const std::string other_entry =
    R"("other": {"x": 7, "y": 8, "width": 640, "height": 480, "maximized": false, "fullscreen": false,
                 "visible": true, "decorated": true})";

// Creates the folder so text can be planted before any session has run.
void write_file(const ConfigHome& home, const std::string& text) {
    fs::create_directories(home.folder());
    write_text(home.file(), text);
}

// Both fields start false, which is also what as_unprivileged_user returns when the child failed.
struct Outcome {
    bool restored = false;
    bool finished = false;
};

// Starts, opens "main", moves it and closes it, as a person would.
Outcome open_move_and_close() {
    // finished stays false when "main" cannot be opened. The move to 10,20 at 1000x700 is what the
    // test later expects to find saved after the close.
    Session session;
    Outcome outcome;
    if (!session.open("main")) return outcome;
    outcome.restored = session.restored("main");
    session.move_to("main", geometry(10, 20, 1000, 700));
    session.close("main");
    outcome.finished = true;
    return outcome;
}

// Runs `work` in a child process and returns its exit status (-1 when it did not exit normally), so
// that a test can change what the process may do without changing it for the tests after it.
int in_child(const std::function<int()>& work) {
    // fork copies the whole test process, so the child leaves through _exit: no destructors,
    // atexit handlers or gtest reporting run a second time. A status of -1 covers a failed fork, a
    // failed wait and a child killed by a signal.
    pid_t child = ::fork();
    if (child == 0) ::_exit(work());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Root writes into read-only folders, so the run that must fail to write happens as "nobody".
Outcome as_unprivileged_user(const std::function<Outcome()>& work) {
    // A user who is not root already lacks write access to a read-only folder, so the work runs in
    // this process.
    if (::geteuid() != 0) return work();
    int status = in_child([&] {
        // The group is set first, since setgid is no longer allowed once setuid has dropped root.
        // Exit code 100 marks a failed switch.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 100;
        auto outcome = work();
        // The outcome is packed into the exit status: bit 1 for restored, bit 2 for finished, so
        // only 0 to 3 are valid.
        return (outcome.restored ? 1 : 0) | (outcome.finished ? 2 : 0);
    });
    // Any other status, such as -1, 100 or one from a crash, becomes an all-false Outcome and
    // fails the finished assertion.
    if (status < 0 || status > 3) return {};
    return {.restored = (status & 1) != 0, .finished = (status & 2) != 0};
}

class WindowStateDamagedFile : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(WindowStateDamagedFile, means_defaults_and_a_later_save_keeps_what_was_readable) {
    const auto& c = GetParam();
    ConfigHome home;
    c.prepare(home);
    // The snapshot is taken only when a regular file exists: it is empty for the missing case, and
    // the folder-in-place case never compares it.
    const auto before = fs::exists(home.file()) && fs::is_regular_file(home.file()) ? read_text(home.file()) : "";

    Outcome outcome = c.unprivileged ? as_unprivileged_user(open_move_and_close) : open_move_and_close();

    ASSERT_TRUE(outcome.finished);
    // No damaged file may restore "main". In the read-only case "main" was never saved at all.
    EXPECT_FALSE(outcome.restored);
    // No temporary file may remain, even when the save failed.
    EXPECT_TRUE(home.stray_files().empty());
    // When the save must fail, an existing file has to be byte-identical afterwards; with a folder
    // in its place, only the stray-file check applies.
    if (c.save_fails) {
        if (fs::is_regular_file(home.file())) {
            EXPECT_EQ(read_text(home.file()), before);
        }
        return;
    }
    auto saved = home.saved();
    ASSERT_TRUE(saved.contains("main"));
    EXPECT_EQ(fields(saved.at("main")), fields(geometry(10, 20, 1000, 700)));
    // "other" survives only where its entry parsed inside an otherwise readable document. In the
    // truncated case the whole document fails to parse, so "other" is lost.
    EXPECT_EQ(saved.contains("other"), c.keeps_other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowStateDamagedFile,
    ::testing::Values(
        DamagedFile{"missing", [](const ConfigHome&) {}},
        DamagedFile{"empty", [](const ConfigHome& h) { write_file(h, ""); }},
        DamagedFile{"truncated",
                    [](const ConfigHome& h) {
                        // Cut off in the middle of a key, so the document as a whole is not JSON.
                        write_file(h, "{" + other_entry + R"(, "main": {"x": 100, "y": 100, "wid)");
                    }},
        DamagedFile{"not_json", [](const ConfigHome& h) { write_file(h, "window state\n\x01\xff"); }},
        DamagedFile{"nul_bytes", [](const ConfigHome& h) { write_file(h, std::string("{\0\0\0}", 5)); }},
        DamagedFile{"a_json_array", [](const ConfigHome& h) { write_file(h, "[" + other_entry.substr(9) + "]"); }},
        DamagedFile{"wrong_types",
                    [](const ConfigHome& h) {
                        // Every field of "main" has a wrong type while "other" stays valid; the
                        // trailing true sets keeps_other.
                        write_file(h, "{" + other_entry + R"(, "main": {"x": "100", "y": true, "width": [800],
                            "height": {}, "maximized": 0, "fullscreen": null, "visible": "yes", "decorated": 1}})");
                    },
                    true},
        DamagedFile{"huge_numbers",
                    [](const ConfigHome& h) {
                        // Every numeric field of "main" is outside the int range or the size
                        // limits.
                        write_file(h, "{" + other_entry + R"(, "main": {"x": 1e308, "y": -99999999999999999999999,
                            "width": 18446744073709551615, "height": 4294967296, "maximized": false,
                            "fullscreen": false, "visible": true, "decorated": true}})");
                    },
                    true},
        DamagedFile{"a_folder_in_place_of_the_file",
                    [](const ConfigHome& h) { fs::create_directories(h.file() / "inside"); }, false, true},
        DamagedFile{"a_read_only_folder",
                    [](const ConfigHome& h) {
                        // Only "other" is saved, so "main" opens at its defaults; the folder can be
                        // read but not written.
                        write_file(h, "{" + other_entry + "}");
                        // The parents stay searchable and the file readable so "other" can be
                        // loaded, while mode 0555 on the folder blocks creating or renaming any
                        // file inside it.
                        fs::permissions(h.root(), fs::perms(0755));
                        fs::permissions(h.root() / "config", fs::perms(0755));
                        fs::permissions(h.file(), fs::perms(0644));
                        fs::permissions(h.folder(), fs::perms(0555));
                    },
                    true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Saved state must be applied before the window starts, so the window never appears at its
// defaults first. Every field comes back, including a maximized window without decorations.
TEST(WindowState, restores_every_property_before_the_window_is_first_shown) {
    ConfigHome home;
    WindowGeometry saved{.x = 100,
                         .y = 50,
                         .has_position = true,
                         .width = 1024,
                         .height = 768,
                         .maximized = true,
                         .fullscreen = false,
                         .visible = true,
                         .decorated = false};
    home.save({{"main", saved}});
    Session session;
    ASSERT_TRUE(session.open("main"));

    auto operations = session.headless.operations();
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations[0], "main: apply_geometry");
    EXPECT_EQ(operations[1], "main: start");
    EXPECT_EQ(fields(session.geometry_of("main")), fields(saved));
}

// A window saved hidden still opens visible, whether the flags are state_all, state_visible alone
// or the defaults. Each loop pass builds its own Session and destroys it before the next.
TEST(WindowState, a_window_saved_hidden_is_restored_visible_with_the_rest_of_its_state) {
    ConfigHome home;
    WindowGeometry saved{.x = 100,
                         .y = 50,
                         .has_position = true,
                         .width = 1024,
                         .height = 768,
                         .maximized = false,
                         .fullscreen = false,
                         .visible = false,
                         .decorated = true};
    home.save({{"main", saved}});
    // Both flags are cast to one type so the braced list deduces a single element type.
    for (auto flags : {std::uint32_t(plugins::state_all), std::uint32_t(plugins::state_visible)}) {
        Session session({.flags = flags});
        ASSERT_TRUE(session.open("main"));
        EXPECT_TRUE(session.geometry_of("main").visible) << "flags " << flags;
    }
    Session session;
    ASSERT_TRUE(session.open("main"));
    // With default options, everything except visibility comes back as saved.
    auto restored = saved;
    restored.visible = true;
    EXPECT_EQ(fields(session.geometry_of("main")), fields(restored));
}

// Only size and decorations are flagged, so "main" gets its width, height and decorated from the
// file. Its position, maximized and fullscreen stay unrestored. "splash" is listed in
// skip_initial_state, so it is never restored and keeps the 800 width it was opened with.
TEST(WindowState, restores_only_the_flagged_properties_and_skips_the_listed_windows) {
    ConfigHome home;
    WindowGeometry saved{.x = 100,
                         .y = 50,
                         .has_position = true,
                         .width = 1024,
                         .height = 768,
                         .maximized = true,
                         .fullscreen = true,
                         .visible = true,
                         .decorated = false};
    home.save({{"main", saved}, {"splash", saved}});
    Session session({.flags = plugins::state_size | plugins::state_decorations, .skip_initial_state = {"splash"}});
    ASSERT_TRUE(session.open("main"));
    ASSERT_TRUE(session.open("splash"));

    auto main = session.geometry_of("main");
    EXPECT_EQ(std::tuple(main.width, main.height, main.decorated), std::tuple(1024, 768, false));
    EXPECT_EQ(std::tuple(main.has_position, main.maximized, main.fullscreen), std::tuple(false, false, false));
    EXPECT_FALSE(session.restored("splash"));
    EXPECT_EQ(session.geometry_of("splash").width, 800);
}

struct Placement {
    const char* name;
    int x, y;
    // Whether the saved position is expected to come back.
    bool restored;
};

class WindowStatePlacement : public ::testing::TestWithParam<Placement> {};

// Two monitors side by side: 1920x1080 at 0,0 and 1280x1024 at 1920,0; the window is 800x600.
TEST_P(WindowStatePlacement, a_position_on_no_monitor_is_not_restored_but_the_size_is) {
    // The window opens at 400x300, so seeing 800x600 afterwards proves the size came back even
    // when the position did not.
    const auto& c = GetParam();
    ConfigHome home;
    home.save({{"main", geometry(c.x, c.y, 800, 600)}});
    Session session({}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
    ASSERT_TRUE(session.open("main", {400, 300}));

    auto now = session.geometry_of("main");
    EXPECT_EQ(std::tuple(now.width, now.height), std::tuple(800, 600));
    EXPECT_EQ(now.has_position, c.restored);
    if (c.restored) {
        EXPECT_EQ(std::tuple(now.x, now.y), std::tuple(c.x, c.y));
    }
}

// Worked numbers: at x -700, 100 of the 800 pixels stay on the first monitor and the position is
// restored, while at -790 only 10 stay and it is not. At y 1015 only 9 rows remain inside the
// 1024-tall second monitor. A y of -20 is rejected while -10 is kept. x 3300 lies past the right
// edge at 1920+1280 = 3200.
INSTANTIATE_TEST_SUITE_P(Cases, WindowStatePlacement,
                         ::testing::Values(Placement{"on_the_first_monitor", 100, 100, true},
                                           Placement{"on_the_second_monitor", 2500, 300, true},
                                           Placement{"across_both_monitors", 1500, 0, true},
                                           Placement{"right_of_every_monitor", 3300, 100, false},
                                           Placement{"far_away", 100000, -100000, false},
                                           Placement{"mostly_left_of_the_first_monitor", -700, 100, true},
                                           Placement{"all_but_a_sliver_left_of_the_first_monitor", -790, 100, false},
                                           Placement{"title_bar_below_the_second_monitor", 2000, 1015, false},
                                           Placement{"title_bar_above_the_monitors", 100, -20, false},
                                           Placement{"title_bar_partly_above_the_monitors", 100, -10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// With an empty monitor list no position can be placed, but the size still comes back.
TEST(WindowState, no_known_monitor_means_no_restored_position) {
    ConfigHome home;
    home.save({{"main", geometry(100, 100, 900, 700)}});
    Session session({}, {});
    ASSERT_TRUE(session.open("main"));
    auto now = session.geometry_of("main");
    EXPECT_FALSE(now.has_position);
    EXPECT_EQ(std::tuple(now.width, now.height), std::tuple(900, 700));
}

struct Sizing {
    const char* name;
    int saved_width, saved_height;
    // Passed to open() as the window's minimum inner size.
    std::optional<Size> minimum;
    int width, height;
};

class WindowStateSizing : public ::testing::TestWithParam<Sizing> {};

// The largest width comes from the first monitor (1920) and the largest height from the second
// (1200).
TEST_P(WindowStateSizing, a_restored_size_stays_between_the_minimum_and_the_largest_monitor) {
    const auto& c = GetParam();
    ConfigHome home;
    home.save({{"main", geometry(0, 0, c.saved_width, c.saved_height)}});
    Session session({}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1200}});
    ASSERT_TRUE(session.open("main", {800, 600}, c.minimum));
    auto now = session.geometry_of("main");
    EXPECT_EQ(std::tuple(now.width, now.height), std::tuple(c.width, c.height));
}

// Worked numbers: 200x100 under a minimum of 640x480.5 gives 640x481, so a fractional minimum
// rounds up. 300x900 raises only the width. 5000x4000 without a minimum becomes 1920x1200, each
// side capped by the largest monitor on that side. A minimum above that cap wins.
INSTANTIATE_TEST_SUITE_P(Cases, WindowStateSizing,
                         ::testing::Values(Sizing{"as_saved", 1000, 700, Size{640, 480}, 1000, 700},
                                           Sizing{"below_the_minimum", 200, 100, Size{640, 480.5}, 640, 481},
                                           Sizing{"narrower_than_the_minimum", 300, 900, Size{640, 480}, 640, 900},
                                           Sizing{"bigger_than_every_monitor", 5000, 4000, std::nullopt, 1920, 1200},
                                           Sizing{"a_minimum_bigger_than_every_monitor_wins", 5000, 4000,
                                                  Size{2500, 1300}, 2500, 1300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowState, a_window_system_without_positions_keeps_the_saved_position) {
    ConfigHome home;
    home.save({{"main", geometry(300, 200, 800, 600)}});
    {
        Session session;
        ASSERT_TRUE(session.open("main"));
        ASSERT_TRUE(session.open("fresh"));
        // has_position false stands for a window system that cannot report where windows are.
        // "main" keeps its saved 300,200 and takes only the new size.
        session.move_to("main", {.x = 0, .y = 0, .has_position = false, .width = 900, .height = 650});
        session.move_to("fresh", {.x = 0, .y = 0, .has_position = false, .width = 500, .height = 400});
        session.close("main");
        session.close("fresh");
    }
    auto saved = home.saved();
    EXPECT_EQ(fields(saved.at("main")), fields(geometry(300, 200, 900, 650)));
    // "fresh" had no saved entry, so it is saved without a position.
    EXPECT_FALSE(saved.at("fresh").has_position);

    // Nothing to restore for "fresh" but its size; its position stays with the window system.
    Session session;
    // On the next start only the size of "fresh" is applied.
    ASSERT_TRUE(session.open("fresh"));
    auto fresh = session.geometry_of("fresh");
    EXPECT_FALSE(fresh.has_position);
    EXPECT_EQ(std::tuple(fresh.width, fresh.height), std::tuple(500, 400));
}

TEST(WindowState, saving_writes_a_private_file_and_keeps_every_other_window) {
    ConfigHome home;
    Session session({.denylist = {"splash"}});
    ASSERT_TRUE(session.open("main"));
    ASSERT_TRUE(session.open("second"));
    ASSERT_TRUE(session.open("splash"));
    session.move_to("main", geometry(1, 2, 1001, 701));
    session.close("main");

    // Created by the save, private to the user, and nothing left beside the file.
    struct stat folder {
    }, file{};
    // stat rather than fs::status, so the raw mode bits can be masked and compared as octal.
    ASSERT_EQ(::stat(home.folder().c_str(), &folder), 0);
    ASSERT_EQ(::stat(home.file().c_str(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_TRUE(home.stray_files().empty());

    // Written meanwhile by someone else; a window of the next save must not drop it.
    auto now = home.saved();
    now["elsewhere"] = geometry(5, 5, 500, 500);
    home.save(now);

    session.move_to("second", geometry(3, 4, 1003, 703));
    // Exit saves the windows still open: "second" gets its moved geometry, while "main" keeps what
    // its close saved and "splash" stays denylisted.
    session.exit();
    auto saved = home.saved();
    EXPECT_EQ(fields(saved.at("main")), fields(geometry(1, 2, 1001, 701)));
    EXPECT_EQ(fields(saved.at("second")), fields(geometry(3, 4, 1003, 703)));
    EXPECT_TRUE(saved.contains("elsewhere"));
    EXPECT_FALSE(saved.contains("splash"));
    EXPECT_TRUE(home.stray_files().empty());
}

TEST(WindowState, a_write_that_fails_midway_leaves_the_old_file_whole) {
    ConfigHome home;
    home.save({{"main", geometry(1, 2, 300, 200)}, {"other", geometry(7, 8, 640, 480)}});
    const auto before = read_text(home.file());

    // The new file is bigger than the process may write, so the write stops midway.
    int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The file size limit is 16 bytes over the old file, so a larger new file fails partway.
        // SIGXFSZ is ignored above so that hitting the limit is a failed write rather than a
        // killed child.
        rlimit limit{before.size() + 16, before.size() + 16};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        Session session;
        // A 4096-character label pushes the new file well past the limit.
        std::string long_label(4096, 'w');
        if (!session.open("main") || !session.open(long_label)) return 101;
        session.move_to("main", geometry(3, 4, 1000, 700));
        session.exit();
        return 0;
    });
    // Status 0 means the child ran the whole session; 100 and 101 mark a failed setup.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_text(home.file()), before);
    EXPECT_TRUE(home.stray_files().empty());
}

TEST(WindowState, entries_read_at_start_survive_a_file_that_was_damaged_since) {
    ConfigHome home;
    home.save({{"other", geometry(7, 8, 640, 480)}});
    Session session;
    ASSERT_TRUE(session.open("main"));
    // The file is damaged while the session runs, after "other" was read at start. The close-time
    // save must still hold both "main" and "other".
    write_text(home.file(), "{\"other\": ");
    session.close("main");
    auto saved = home.saved();
    EXPECT_TRUE(saved.contains("main"));
    EXPECT_EQ(fields(saved.at("other")), fields(geometry(7, 8, 640, 480)));
}

}  // namespace
}  // namespace appshell
