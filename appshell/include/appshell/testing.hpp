#pragma once
// The headless backend: windows and web views as recorded objects, for tests.
//
// A test builds the application with `Headless::factory()` and starts it with `start()`, which
// runs the event loop as the program does (the set-up hook once it is ready) until no work is
// left; then it drives what a web view would report (a navigation, a page's call, a media request)
// and reads back the answers and the window operations, in order.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/backend.hpp"
#include "appshell/json.hpp"

namespace appshell::testing {

struct RecordedWindow {
    backend::WindowConfig config;
    backend::WindowHost* host = nullptr;
    WindowGeometry geometry;
    bool started = false;  // loaded and shown, after the plugins saw it
    bool closed = false;
};

struct CallResult {
    bool ok = false;
    Json value;  // the answer, or the error text as a JSON string
};

class Headless {
public:
    Headless();

    // For Builder::backend().
    BackendFactory factory();

    // Runs the application's event loop on the calling thread, which becomes its main thread: the
    // set-up hook (whose error stops the program, as it would), then the work posted meanwhile.
    void start(const App& app);

    // Every window operation, as "<label>: <operation>[ <argument>]", in the order carried out; a
    // URL handed to the desktop's default application shows as "app: open <url>".
    std::vector<std::string> operations() const;
    void clear_operations();

    // Makes the next operations of this name fail ("unminimize", "show", "set_focus", "navigate").
    void fail_operation(const std::string& name);

    std::optional<RecordedWindow> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;

    // What a web view would report.
    bool navigation(const std::string& label, const std::string& uri, const Initiator& initiator = {});
    NewWindowAnswer new_window(const std::string& label, const std::string& uri, const Initiator& initiator = {});
    MediaAnswer media_request(const std::string& label, MediaKind kind);
    // A message to the bridge exactly as the backend's script would post it: key, line break, call JSON.
    CallResult page_message(const std::string& label, const std::string& page_uri, const std::string& message_json);
    // A page's call through the bridge with the right key.
    CallResult invoke(const std::string& label, const std::string& page_uri, const std::string& command,
                      const Json& args = Json::object());
    // The invoke key the window was made with ("" when there is no such window).
    std::string invoke_key(const std::string& label) const;
    void close(const std::string& label);
    // The main frame began a load, or committed one at `uri`; the window's callbacks run with the
    // posted work.
    void load_started(const std::string& label);
    void load_committed(const std::string& label, const std::string& uri);

    // Work posted from other threads, run on the calling thread in order; returns how many ran.
    std::size_t run_posted();

    std::optional<int> quit_code() const;
    std::string activation_token() const;
    std::vector<MonitorArea> monitors = {{0, 0, 1920, 1080}};

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Drops what ties the application's parts to each other, so that tests end without leaks (the
// program itself ends its process from within the loop instead).
void shutdown(App& app);

}  // namespace appshell::testing
