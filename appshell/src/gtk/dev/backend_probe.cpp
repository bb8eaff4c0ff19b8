// A development driver of the GTK backend: loads the module by path, as the program does, and
// drives one window with a minimal core. Everything it sees is printed to standard output, one
// event per line; commands come on standard input (see `run_command`).
//
//   appshell_gtk_probe bin/libappshell-gtk.so [--url URL] [--timeout SECONDS] [--http-port PORT]
//       [--media grant|deny|ask] [--new-window deny|allow] [--deny-navigation PREFIX]...
//       [--data-dir DIR] [--cache-dir DIR] [--size WxH] [--min-size WxH] [--on-close quit|stay|drop]
//       [--restore "X Y W H MAXIMIZED FULLSCREEN VISIBLE DECORATED HAS_POSITION"]

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "appshell/assets.hpp"
#include "appshell/backend.hpp"

namespace {

using namespace appshell;
using Json = nlohmann::json;

// The page reaches the handler as window.webkit.messageHandlers.probe, so this name and the script
// in index_html must agree.
constexpr const char* message_handler = "probe";

std::mutex output_mutex;

// Lines come from the main loop and from helper threads, so each one is written whole under the
// lock. std::endl flushes every event at once for a process that reads the pipe.
void say(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

// parse() changes a field only when it sees that field's option. The defaults serve the built-in
// page through the asset scheme in a 1280x820 window, grant media, deny new windows and quit on
// close.
struct Options {
    std::string library;
    std::string url = std::string(asset_scheme) + "://" + std::string(asset_host) + "/index.html";
    int timeout_seconds = 30;
    int http_port = 8000;
    MediaAnswer media = MediaAnswer::grant;
    NewWindowAnswer new_window = NewWindowAnswer::deny;
    std::vector<std::string> denied_prefixes;
    std::string data_dir, cache_dir;
    Size size{1280, 820};
    std::optional<Size> min_size = Size{940, 600};
    std::optional<WindowGeometry> restore;  // applied in on_window_created, before the first show
    bool quit_on_close = true;
    bool drop_on_close = false;  // drops the window inside on_close, as a core may
};

// Reads the nine fields in the same order as --restore and the apply command: X Y W H, then five
// flags written as 0 or 1. For example, "10 20 800 600 0 0 1 1 1" asks for a visible, decorated
// 800x600 window at 10,20 that has a position.
WindowGeometry parse_geometry(std::istream& in) {
    WindowGeometry g;
    in >> g.x >> g.y >> g.width >> g.height >> g.maximized >> g.fullscreen >> g.visible >> g.decorated >>
        g.has_position;
    return g;
}

// The page runs one test, chosen by ?test= (basics by default, or media). It then sends its report
// as a last page call, so the result shows up on standard output as a PAGE_CALL line. PORT is
// replaced by --http-port before the page is served.
const char* index_html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Probe page</title>
<style>body{font:16px sans-serif;margin:2em;background:#f4f6fb}h1{color:#2b4acb}pre{background:#fff;padding:1em}</style>
</head><body><h1>appshell GTK backend probe</h1><p id="status">running…</p><pre id="out"></pre>
<script>
const handler = window.webkit.messageHandlers.probe;
const call = (message) => handler.postMessage(message);
const show = (report) => { document.getElementById('out').textContent = JSON.stringify(report, null, 2); };
async function basics() {
  const report = {href: location.href, init_scripts: window.__probe_order || null,
                  init_saw_href: window.__probe_init === location.href, secure: window.isSecureContext};
  const visits = Number(localStorage.getItem('visits') || 0) + 1;
  localStorage.setItem('visits', String(visits));
  report.visits = visits;
  try { report.reply = await call({hello: 'world', n: 42}); } catch (e) { report.reply = 'rejected: ' + e; }
  try { report.fail = await call({fail: true}); } catch (e) { report.fail = 'rejected: ' + e; }
  try { report.drop = await call({drop: true}); } catch (e) { report.drop = 'rejected: ' + e; }
  try { report.later = await call({later: true}); } catch (e) { report.later = 'rejected: ' + e; }
  try {
    await fetch('http://127.0.0.1:PORT/ping-from-asset', {mode: 'no-cors'});
    report.fetch = 'sent';
  } catch (e) { report.fetch = 'failed: ' + e; }
  try { report.missing = (await fetch('/missing.js')).status; } catch (e) { report.missing = 'failed: ' + e; }
  return report;
}
async function media() {
  const report = {};
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    report.tracks = stream.getTracks().map(t => t.kind + ':' + t.label);
    stream.getTracks().forEach(t => t.stop());
  } catch (e) { report.error = e.name + ': ' + e.message; }
  try {
    report.devices = (await navigator.mediaDevices.enumerateDevices()).map(d => d.kind + ':' + d.label);
  } catch (e) { report.devices = 'failed: ' + e; }
  return report;
}
const test = new URLSearchParams(location.search).get('test') || 'basics';
(test === 'media' ? media() : basics()).then(report => {
  show(report);
  document.getElementById('status').textContent = 'done';
  return call({report: test, result: report});
}).catch(e => call({report: test, error: String(e)}));
</script></body></html>
)HTML";

// Each search starts again after the inserted text, so text inside a replacement is never scanned
// again. In the page, the single PORT becomes, for example, 8000.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* media_name(MediaKind kind) {
    switch (kind) {
    case MediaKind::microphone: return "microphone";
    case MediaKind::camera: return "camera";
    case MediaKind::other: return "other";
    }
    return "?";
}

const char* answer_name(MediaAnswer answer) {
    switch (answer) {
    case MediaAnswer::grant: return "grant";
    case MediaAnswer::deny: return "deny";
    case MediaAnswer::ask_user: return "ask_user";
    }
    return "?";
}

// Acts as both hosts for the one window: every callback is printed and answered from Options. The
// window is reached through created_ as soon as the backend reports it, and through window_ once
// main adopts what create_window returned.
class Probe final : public backend::AppHost, public backend::WindowHost {
public:
    Probe(Options options, backend::Backend& backend) : options_(std::move(options)), backend_(backend) {}

    // AppHost
    backend::AssetResponse on_asset_request(std::string_view path) override {
        // Only /index.html exists. The page's fetch of /missing.js takes the 404 path, and the
        // page reports that status as missing.
        say("ASSET " + std::string(path));
        if (path == "/index.html")
            return {200, "text/html; charset=utf-8", replace_all(index_html, "PORT", std::to_string(options_.http_port))};
        return {404, "text/plain; charset=utf-8", "not found"};
    }
    void on_window_created(std::string_view label) override { say("WINDOW_CREATED_LABEL_ONLY " + std::string(label)); }
    void on_native_window_created(std::string_view label, backend::NativeWindow& window) override {
        // This runs before create_window returns, which is why the pointer is kept: the restore
        // geometry can reach the window here, before the first show.
        say("WINDOW_CREATED " + std::string(label) + " uri=" + window.page_uri());
        created_ = &window;
        if (options_.restore) window.apply_geometry(*options_.restore);
    }

    // WindowHost
    bool on_navigation(std::string_view uri) override {
        // Every prefix is checked and any match denies; with no --deny-navigation, every URI is
        // allowed.
        bool allowed = true;
        for (const auto& prefix : options_.denied_prefixes)
            if (uri.starts_with(prefix)) allowed = false;
        say("NAVIGATION " + std::string(uri) + (allowed ? " allow" : " deny"));
        return allowed;
    }
    NewWindowAnswer on_new_window(std::string_view uri, const WindowFeatures& features) override {
        std::ostringstream line;
        // A size the page did not ask for prints as "-", so a popup asking only for width=400 logs
        // features=400x-.
        line << "NEW_WINDOW " << uri << " features=" << (features.width ? std::to_string(*features.width) : "-") << "x"
             << (features.height ? std::to_string(*features.height) : "-")
             << (options_.new_window == NewWindowAnswer::allow ? " allow" : " deny");
        say(line.str());
        return options_.new_window;
    }
    MediaAnswer on_media_request(MediaKind kind) override {
        say(std::string("MEDIA ") + media_name(kind) + " " + answer_name(options_.media));
        return options_.media;
    }
    void on_page_call(std::string_view page_uri, std::string_view message_json, backend::ReplyFn reply) override {
        say("PAGE_CALL " + std::string(page_uri) + " " + std::string(message_json));
        // Parsing without exceptions turns bad JSON into a value that is not an object, so it
        // falls through to the echo reply.
        auto message = Json::parse(message_json, nullptr, false);
        if (message.is_object() && message.contains("fail")) return reply(false, "failed on purpose");
        if (message.is_object() && message.contains("drop")) return;  // the reply's destruction rejects
        if (message.is_object() && message.contains("later")) {
            // Answered from the main loop, after the signal handler returned.
            std::thread([this, reply] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                backend_.post([reply] { reply(true, R"({"later":true})"); });
            }).detach();
            return;
        }
        // The page's {hello:'world', n:42} gets back {"echo":{"hello":"world","n":42}}.
        reply(true, Json{{"echo", message}}.dump());
    }
    void on_close() override {
        say("CLOSE");
        // Destroys the window from inside its own close callback and clears both handles, so later
        // window commands report no window.
        if (options_.drop_on_close) {
            window_.reset();
            created_ = nullptr;
        }
        if (options_.quit_on_close) backend_.quit(0);
    }

    // The owned window comes first. Before adopt() the pointer from on_native_window_created is
    // used, and after close there is none.
    backend::NativeWindow* window() { return window_ ? window_.get() : created_; }
    void adopt(std::unique_ptr<backend::NativeWindow> window) { window_ = std::move(window); }

    void run_command(const std::string& line);

private:
    Options options_;
    backend::Backend& backend_;
    std::unique_ptr<backend::NativeWindow> window_;
    backend::NativeWindow* created_ = nullptr;
};

std::string describe(const WindowGeometry& g) {
    std::ostringstream out;
    out << "x=" << g.x << " y=" << g.y << " has_position=" << g.has_position << " width=" << g.width
        << " height=" << g.height << " maximized=" << g.maximized << " fullscreen=" << g.fullscreen
        << " visible=" << g.visible << " decorated=" << g.decorated;
    return out.str();
}

void report(const char* what, const std::expected<void, Error>& result) {
    say(std::string("RESULT ") + what + " " + (result ? "ok" : "error: " + result.error().message));
}

// Commands: navigate URI | focus | show | unminimize | attention [critical] | uri | geometry |
// apply X Y W H MAXIMIZED FULLSCREEN VISIBLE DECORATED HAS_POSITION | monitors | token TOKEN |
// order [COUNT] | close | quit [CODE]
void Probe::run_command(const std::string& line) {
    // Runs on the main thread, reached through post from the stdin reader. quit, order and token
    // come before the window check because they need no window; every other command answers "no
    // window" once the window is gone.
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto* native = window();
    if (command == "quit") {
        int code = 0;
        in >> code;
        backend_.quit(code);
    } else if (command == "order") {
        // post() keeps call order across threads and never runs work inline on the main thread.
        int count = 1000;
        in >> count;
        // The worker posts count numbered tasks and then a check, and it is joined before this
        // call returns. The first post reads returned only when it runs, so inline=yes would mean
        // post ran it inside this call. With count 3 the check sees 0,1,2 and prints ORDER 3 in
        // order. Shared pointers keep the vector and the flag alive after this frame ends.
        auto seen = std::make_shared<std::vector<int>>();
        auto returned = std::make_shared<bool>(false);
        backend_.post([returned] { say(std::string("ORDER inline=") + (*returned ? "no" : "yes")); });
        std::thread([this, seen, count] {
            for (int i = 0; i < count; ++i) backend_.post([seen, i] { seen->push_back(i); });
            backend_.post([seen, count] {
                bool ordered = static_cast<int>(seen->size()) == count;
                for (int i = 0; ordered && i < count; ++i) ordered = (*seen)[i] == i;
                say("ORDER " + std::to_string(seen->size()) + (ordered ? " in order" : " OUT OF ORDER"));
            });
        }).join();
        *returned = true;
    } else if (command == "token") {
        std::string token;
        in >> token;
        backend_.set_activation_token(token);
    } else if (!native) {
        say("RESULT " + command + " error: no window");
    } else if (command == "navigate") {
        std::string uri;
        in >> uri;
        report("navigate", native->navigate(uri));
    } else if (command == "focus") {
        report("focus", native->set_focus());
    } else if (command == "show") {
        report("show", native->show());
    } else if (command == "unminimize") {
        report("unminimize", native->unminimize());
    } else if (command == "attention") {
        std::string kind;
        in >> kind;
        // Any word other than critical, including none at all, asks for informational attention.
        report("attention", native->request_user_attention(kind == "critical" ? AttentionKind::critical
                                                                              : AttentionKind::informational));
    } else if (command == "uri") {
        say("URI " + native->page_uri());
    } else if (command == "geometry") {
        say("GEOMETRY " + describe(native->geometry()));
    } else if (command == "apply") {
        // APPLIED prints the geometry as it was parsed; the geometry command reads back what the
        // window reports.
        WindowGeometry g = parse_geometry(in);
        native->apply_geometry(g);
        say("APPLIED " + describe(g));
    } else if (command == "monitors") {
        for (const auto& m : native->monitors())
            say("MONITOR " + std::to_string(m.x) + " " + std::to_string(m.y) + " " + std::to_string(m.width) + " " +
                std::to_string(m.height));
    } else if (command == "close") {
        // Releasing the owned window is how the probe closes it. created_ is cleared too, so later
        // commands see no window.
        window_.reset();
        created_ = nullptr;
        say("RESULT close ok");
    } else if (!command.empty()) {
        say("RESULT " + command + " error: unknown command");
    }
}

// "1280x820" becomes Size{1280, 820}. Text without an x gives nothing, which keeps the default for
// --size but removes the minimum for --min-size.
std::optional<Size> parse_size(const std::string& text) {
    auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    return Size{std::stod(text.substr(0, x)), std::stod(text.substr(x + 1))};
}

Options parse(int argc, char** argv) {
    Options options;
    if (argc < 2) {
        std::cerr << "usage: appshell_gtk_probe LIBRARY [options]\n";
        std::exit(2);
    }
    options.library = argv[1];
    // Options are read in name and value pairs, so a last name with no value after it is never
    // read.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--url") options.url = value;
        else if (name == "--timeout") options.timeout_seconds = std::stoi(value);
        else if (name == "--http-port") options.http_port = std::stoi(value);
        else if (name == "--media")
            options.media = value == "deny" ? MediaAnswer::deny : value == "ask" ? MediaAnswer::ask_user : MediaAnswer::grant;
        else if (name == "--new-window") options.new_window = value == "allow" ? NewWindowAnswer::allow : NewWindowAnswer::deny;
        else if (name == "--deny-navigation") options.denied_prefixes.push_back(value);
        else if (name == "--data-dir") options.data_dir = value;
        else if (name == "--cache-dir") options.cache_dir = value;
        else if (name == "--size") options.size = parse_size(value).value_or(options.size);
        else if (name == "--min-size") options.min_size = parse_size(value);
        else if (name == "--restore") {
            std::istringstream in(value);
            options.restore = parse_geometry(in);
        } else if (name == "--on-close") {
            // Only quit and drop set a flag, so stay, or any other word, leaves the window open
            // and the loop running.
            options.quit_on_close = value == "quit";
            options.drop_on_close = value == "drop";
        }
        else {
            std::cerr << "unknown option " << name << "\n";
            std::exit(2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // RTLD_NOW resolves all of the module's symbols at load, so an unresolved one fails here with
    // dlerror's message. RTLD_LOCAL keeps them out of the global namespace.
    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::cerr << "dlopen: " << dlerror() << "\n";
        return 2;
    }
    auto entry = reinterpret_cast<backend::BackendEntry>(dlsym(library, backend::backend_entry_symbol));
    if (!entry) {
        std::cerr << "dlsym: " << dlerror() << "\n";
        return 2;
    }
    std::unique_ptr<backend::Backend> backend(entry());
    // Built before initialize, which takes it as the AppHost; it holds the backend for post and
    // quit.
    Probe probe(options, *backend);

    backend::BackendOptions backend_options{options.data_dir, options.cache_dir, "app.velto.probe", "Velto Probe"};
    if (auto initialized = backend->initialize(backend_options, probe); !initialized) {
        std::cerr << "initialize: " << initialized.error().message << "\n";
        return 1;
    }
    say(std::string("MAIN_THREAD ") + (backend->on_main_thread() ? "yes" : "no"));
    std::thread([&] { say(std::string("OTHER_THREAD on_main_thread=") + (backend->on_main_thread() ? "yes" : "no")); })
        .join();

    backend::WindowConfig config;
    config.label = "main";
    config.url = options.url;
    config.title = "Velto Probe";
    config.inner_size = options.size;
    config.min_inner_size = options.min_size;
    config.init_scripts = {"window.__probe_init = location.href; window.__probe_order = [1];",
                           "window.__probe_order.push(2);"};
    config.message_handler = message_handler;
    // Static storage keeps icon.data() valid for as long as the backend can read config.icon_rgba.
    // The buffer is 32*32 pixels of four bytes each, every pixel the same.
    static std::vector<unsigned char> icon(32 * 32 * 4);
    for (int i = 0; i < 32 * 32; ++i) {
        icon[i * 4 + 0] = 0x2b;
        icon[i * 4 + 1] = 0x4a;
        icon[i * 4 + 2] = 0xcb;
        icon[i * 4 + 3] = 0xff;
    }
    config.icon_rgba = icon.data();
    config.icon_width = config.icon_height = 32;

    // EXIT prints whatever run returns. The probe's own quit calls pass 0 on close, 124 on
    // timeout, 1 when the window cannot be made, or the code given to a quit command.
    int code = backend->run([&] {
        say("READY");
        auto window = backend->create_window(config, probe);
        if (!window) {
            say("CREATE_WINDOW error: " + window.error().message);
            backend->quit(1);
            return;
        }
        probe.adopt(std::move(*window));
        // Commands arrive from another thread, through post(), as the core's would.
        std::thread([&] {
            // A refused post ends the reader, so input after quit is not queued. Each line is
            // copied into its task, while probe is captured by reference.
            for (std::string line; std::getline(std::cin, line);)
                if (!backend->post([&probe, line] { probe.run_command(line); })) break;
        }).detach();
        // The quit is made on the main loop through post, like every other call from a thread, and
        // exit code 124 marks a timeout.
        std::thread([&, seconds = options.timeout_seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            backend->post([&] {
                say("TIMEOUT");
                backend->quit(124);
            });
        }).detach();
    });
    say("EXIT " + std::to_string(code) + " post_after_quit=" + (backend->post([] {}) ? "accepted" : "refused"));
    // The detached threads may still hold references to the backend: leave without destructors.
    std::quick_exit(code);
}
