#include "appshell/testing.hpp"

#include <algorithm>

#include "gtk/notification_service.hpp"

namespace appshell::testing {

struct Headless::State {
    mutable std::mutex lock;
    // Starts as the thread that built the driver; run() replaces it with its own thread, and
    // on_main_thread compares against it.
    std::thread::id main_thread = std::this_thread::get_id();
    std::vector<std::string> operations;
    // Names added by fail_operation and never removed; record and create_window check them.
    std::set<std::string> failing;
    std::map<std::string, RecordedWindow> windows;
    std::deque<std::function<void()>> posted;
    // Once set by quit, post refuses new work and run_posted(true) stops before the next item.
    std::optional<int> quit_code;
    std::string activation_token;
    // Points at the driver's own monitors vector. HeadlessWindow::monitors reads it without the
    // lock.
    std::vector<MonitorArea>* monitors = nullptr;

    // Runs what was posted, in order, on the calling thread, until nothing is left (or, with
    // `until_quit`, a quit came); how many ran.
    std::size_t run_posted(bool until_quit) {
        std::size_t count = 0;
        for (;;) {
            // The work is moved out and popped under the lock, then run with the lock released, so
            // it may post more work or quit.
            std::function<void()> work;
            {
                std::lock_guard guard(lock);
                // With until_quit, a quit stops the loop here and leaves the rest of the queue in
                // place.
                if (posted.empty() || (until_quit && quit_code)) return count;
                work = std::move(posted.front());
                posted.pop_front();
            }
            work();
            ++count;
        }
    }

    std::expected<void, Error> record(const std::string& label, const std::string& operation,
                                      const std::string& argument = {}) {
        std::lock_guard guard(lock);
        // A closed window refuses every operation, and nothing is recorded for it.
        if (windows[label].closed) return std::unexpected(Error{"closed"});
        if (failing.contains(operation)) {
            operations.push_back(label + ": " + operation + " (failed)");
            return std::unexpected(Error{operation + " failed"});
        }
        operations.push_back(label + ": " + operation + (argument.empty() ? "" : " " + argument));
        return {};
    }
};

namespace {

class HeadlessWindow final : public backend::NativeWindow {
public:
    HeadlessWindow(std::shared_ptr<Headless::State> state, std::string label)
        : state_(std::move(state)), label_(std::move(label)) {}

    // Unlike the other operations, start ignores both closed and failing and always records.
    void start() override {
        std::lock_guard guard(state_->lock);
        state_->windows[label_].started = true;
        state_->operations.push_back(label_ + ": start");
    }
    std::expected<void, Error> unminimize() override { return state_->record(label_, "unminimize"); }
    std::expected<void, Error> show() override { return state_->record(label_, "show"); }
    std::expected<void, Error> set_focus() override { return state_->record(label_, "set_focus"); }
    std::expected<void, Error> navigate(const std::string& uri) override {
        return state_->record(label_, "navigate", uri);
    }
    std::expected<void, Error> request_user_attention(AttentionKind kind) override {
        return state_->record(label_, "request_user_attention",
                              kind == AttentionKind::informational ? "informational" : "critical");
    }
    WindowGeometry geometry() const override {
        std::lock_guard guard(state_->lock);
        // operator[] creates a default record for a label that has none.
        return state_->windows[label_].geometry;
    }
    void apply_geometry(const WindowGeometry& geometry) override {
        std::lock_guard guard(state_->lock);
        // The geometry is stored as given, and neither the closed flag nor the failing set applies
        // to it.
        state_->windows[label_].geometry = geometry;
        state_->operations.push_back(label_ + ": apply_geometry");
    }
    std::vector<MonitorArea> monitors() const override { return *state_->monitors; }

private:
    std::shared_ptr<Headless::State> state_;
    std::string label_;
};

class HeadlessBackend final : public backend::Backend {
public:
    explicit HeadlessBackend(std::shared_ptr<Headless::State> state) : state_(std::move(state)) {}

    // The options and host are ignored, so initialization always succeeds.
    std::expected<void, Error> initialize(const backend::BackendOptions&, backend::AppHost&) override { return {}; }
    int run(std::function<void()> on_ready) override {
        {
            std::lock_guard guard(state_->lock);
            state_->main_thread = std::this_thread::get_id();
        }
        on_ready();
        // Nothing drives a headless loop: it runs what was posted, then ends as a quit would.
        state_->run_posted(true);
        std::lock_guard guard(state_->lock);
        return state_->quit_code.value_or(0);
    }
    void quit(int code) override {
        std::lock_guard guard(state_->lock);
        state_->quit_code = code;
    }
    bool post(std::function<void()> work) override {
        std::lock_guard guard(state_->lock);
        // After a quit the work is dropped and false is returned.
        if (state_->quit_code) return false;
        state_->posted.push_back(std::move(work));
        return true;
    }
    bool on_main_thread() const override {
        std::lock_guard guard(state_->lock);
        return std::this_thread::get_id() == state_->main_thread;
    }
    std::expected<std::unique_ptr<backend::NativeWindow>, Error> create_window(const backend::WindowConfig& config,
                                                                               backend::WindowHost& host) override {
        std::lock_guard guard(state_->lock);
        if (state_->failing.contains("create_window")) return std::unexpected(Error{"cannot create the window"});
        RecordedWindow& window = state_->windows[config.label];
        // The record is reset, so a label that is reused after a close starts open, with the new
        // config and host.
        window = RecordedWindow{};
        window.config = config;
        window.host = &host;
        // The inner size is truncated to int, so 1280.0 by 820.0 becomes 1280 by 820; the position
        // stays at its default values, but is marked present.
        window.geometry.width = static_cast<int>(config.inner_size.width);
        window.geometry.height = static_cast<int>(config.inner_size.height);
        window.geometry.has_position = true;
        return std::unique_ptr<backend::NativeWindow>(std::make_unique<HeadlessWindow>(state_, config.label));
    }
    void set_activation_token(std::string token) override {
        std::lock_guard guard(state_->lock);
        state_->activation_token = std::move(token);
    }
    void open_uri(const std::string& url) override {
        std::lock_guard guard(state_->lock);
        state_->operations.push_back("app: open " + url);
    }
    // The real client, so that the tests reach a service on a bus of their own.
    backend::NotifyFn notification_service(backend::NotificationServiceSettings settings) override {
        return gtk::session_notification_service(std::move(settings));
    }

private:
    std::shared_ptr<Headless::State> state_;
};

}  // namespace

// The windows read Headless::monitors through this pointer, so a test that edits that vector
// changes what later monitors() calls return.
Headless::Headless() : state_(std::make_shared<State>()) { state_->monitors = &monitors; }

BackendFactory Headless::factory() {
    // Each call of the returned factory makes a new backend over this same State.
    auto state = state_;
    return [state]() -> std::expected<std::unique_ptr<backend::Backend>, Error> {
        return std::unique_ptr<backend::Backend>(std::make_unique<HeadlessBackend>(state));
    };
}

void Headless::start(const App& app) { run_event_loop(app); }

std::vector<std::string> Headless::operations() const {
    std::lock_guard guard(state_->lock);
    return state_->operations;
}

void Headless::clear_operations() {
    std::lock_guard guard(state_->lock);
    state_->operations.clear();
}

void Headless::fail_operation(const std::string& name) {
    std::lock_guard guard(state_->lock);
    state_->failing.insert(name);
}

// A copy taken under the lock; std::nullopt for a label no window was ever created under.
std::optional<RecordedWindow> Headless::window(const std::string& label) const {
    std::lock_guard guard(state_->lock);
    auto found = state_->windows.find(label);
    if (found == state_->windows.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> Headless::window_labels() const {
    std::lock_guard guard(state_->lock);
    std::vector<std::string> labels;
    for (const auto& [label, window] : state_->windows) labels.push_back(label);
    return labels;
}

namespace {
// Gives nullptr for an unknown or closed label. The lock is released on return, before the caller
// calls the host.
backend::WindowHost* host_of(Headless::State& state, const std::string& label) {
    std::lock_guard guard(state.lock);
    auto found = state.windows.find(label);
    if (found == state.windows.end() || found->second.closed) return nullptr;
    return found->second.host;
}
}  // namespace

bool Headless::navigation(const std::string& label, const std::string& uri, const Initiator& initiator) {
    auto* host = host_of(*state_, label);
    // With no live window the navigation counts as refused.
    return host && host->on_navigation(uri, initiator);
}

NewWindowAnswer Headless::new_window(const std::string& label, const std::string& uri, const Initiator& initiator) {
    auto* host = host_of(*state_, label);
    return host ? host->on_new_window(uri, {}, initiator) : NewWindowAnswer::deny;
}

MediaAnswer Headless::media_request(const std::string& label, MediaKind kind) {
    auto* host = host_of(*state_, label);
    return host ? host->on_media_request(kind) : MediaAnswer::deny;
}

CallResult Headless::page_message(const std::string& label, const std::string& page_uri,
                                  const std::string& message_json) {
    auto* host = host_of(*state_, label);
    // This is the answer when no live window has the label.
    CallResult result{false, Json("no such window")};
    if (!host) return result;
    bool settled = false;
    // The answer counts only if the host settles it before on_page_call returns. Text from a
    // successful call is parsed as JSON without exceptions, and error text is kept as a JSON
    // string.
    host->on_page_call(page_uri, message_json, [&](bool ok, std::string text) {
        settled = true;
        result.ok = ok;
        result.value = ok ? Json::parse(text, nullptr, false) : Json(text);
    });
    if (!settled) result = {false, Json("the call was not settled")};
    return result;
}

CallResult Headless::invoke(const std::string& label, const std::string& page_uri, const std::string& command,
                            const Json& args) {
    Json call{{"cmd", command}, {"args", args}};
    // The message is the window's invoke key, a newline, then the serialized {"cmd","args"}
    // object.
    return page_message(label, page_uri, invoke_key(label) + "\n" + call.dump());
}

std::string Headless::invoke_key(const std::string& label) const {
    auto recorded = window(label);
    // An unknown label gives an empty key, so the message starts with an empty line.
    return recorded ? recorded->config.invoke_key : std::string();
}

void Headless::load_started(const std::string& label) {
    if (auto* host = host_of(*state_, label)) host->on_load_started();
}

void Headless::load_committed(const std::string& label, const std::string& uri) {
    if (auto* host = host_of(*state_, label)) host->on_load_committed(uri);
}

void Headless::close(const std::string& label) {
    auto* host = host_of(*state_, label);
    if (!host) return;
    // on_close runs with the lock released; only afterwards is the window marked closed, so a
    // second close finds no host and does nothing.
    host->on_close();
    std::lock_guard guard(state_->lock);
    state_->windows[label].closed = true;
}

// Unlike the loop in run, this ignores a quit and drains everything.
std::size_t Headless::run_posted() { return state_->run_posted(false); }

std::optional<int> Headless::quit_code() const {
    std::lock_guard guard(state_->lock);
    return state_->quit_code;
}

std::string Headless::activation_token() const {
    std::lock_guard guard(state_->lock);
    return state_->activation_token;
}

}  // namespace appshell::testing
