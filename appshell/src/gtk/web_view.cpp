#include "web_view.hpp"

#include <string>
#include <utility>
#include <vector>

#include "boundary.hpp"
#include "gobject_ptr.hpp"
#include "media_prompt.hpp"
#include "navigation_policy.hpp"
#include "page_call.hpp"
#include "popup.hpp"
#include "signal_connection.hpp"

namespace appshell::gtk {

struct WebView::State {
    Shared& shared;
    backend::WindowHost& host;
    GtkWindow* window;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;
    // The last URI the host allowed before its load began; its main-frame response is not asked
    // again.
    std::string allowed_uri;
    // The last load let through unasked, until its response is asked; a load that fails before
    // any response (no such host, a failed handshake) is asked when it fails instead.
    std::string unasked_uri;
    // Last, so the handlers go first.
    std::vector<SignalConnection> connections;
};

namespace {

using State = WebView::State;

// Only test builds have them (VELTO_TEST_MOCK_CAPTURE): they let getUserMedia work without a
// camera or a microphone. The program never does.
#ifdef APPSHELL_GTK_MOCK_CAPTURE
constexpr bool mock_capture_devices = true;
#else
constexpr bool mock_capture_devices = false;
#endif

enum class Verdict { use, ignore, default_handling };

gboolean apply(WebKitPolicyDecision* decision, Verdict verdict) {
    switch (verdict) {
    case Verdict::use:
        webkit_policy_decision_use(decision);
        return TRUE;
    case Verdict::ignore:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case Verdict::default_handling:
        break;
    }
    return FALSE;
}

bool host_allows_navigation(State& state, const char* uri) {
    return guarded(false, [&] { return state.host.on_navigation(uri); });
}

bool host_allows_new_window(State& state, const char* uri) {
    // WebKitGTK hands the features of window.open to the new view only, after it exists.
    return guarded(false, [&] { return state.host.on_new_window(uri, WindowFeatures{}) == NewWindowAnswer::allow; });
}

const char* target_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

Verdict decide_navigation(State& state, WebKitWebView* view, WebKitNavigationPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* target = target_of(action);
    switch (when_to_ask(action, target, webkit_web_view_get_uri(view))) {
    case NavigationCheck::now:
        if (!host_allows_navigation(state, target)) return Verdict::ignore;
        state.allowed_uri = target;
        return Verdict::use;
    case NavigationCheck::at_response:
        state.unasked_uri = target;
        return Verdict::use;
    case NavigationCheck::never:
        return Verdict::use;
    }
    return Verdict::ignore;
}

// Allowed or not, WebKit makes no window here: an allowed one is opened apart from this view.
void open_new_window(State& state, const char* target) {
    if (host_allows_new_window(state, target)) open_popup(state.shared.web_context.get(), target);
}

Verdict decide_new_window(State& state, WebKitNavigationPolicyDecision* decision) {
    open_new_window(state, target_of(webkit_navigation_policy_decision_get_navigation_action(decision)));
    return Verdict::ignore;
}

// Here the frame is known at last: a main-frame load let through unasked is asked now, before
// anything of it is shown.
Verdict decide_response(State& state, WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return Verdict::default_handling;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (!uri) return Verdict::ignore;
    if (state.unasked_uri == uri) state.unasked_uri.clear();
    if (std::exchange(state.allowed_uri, {}) == uri) return Verdict::default_handling;
    return host_allows_navigation(state, uri) ? Verdict::default_handling : Verdict::ignore;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& state = *static_cast<State*>(data);
    auto verdict = guarded(Verdict::ignore, [&] {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation(state, view, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_new_window(state, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(state, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        }
        return Verdict::default_handling;
    });
    return apply(decision, verdict);
}

// A main-frame load that failed before its response: if the host refuses it (it has then handed
// it elsewhere), no error page replaces the page the window shows.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError*, gpointer data) {
    auto& state = *static_cast<State*>(data);
    return guarded(FALSE, [&]() -> gboolean {
        if (!failing_uri || state.unasked_uri != failing_uri) return FALSE;
        state.unasked_uri.clear();
        return host_allows_navigation(state, failing_uri) ? FALSE : TRUE;
    });
}

// The host times its own loads by the main frame's: a load begun, and where a load committed (at
// the start of a load the page began, WebKit still reports the old page's URI).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& state = *static_cast<State*>(data);
    guarded([&] {
        if (event == WEBKIT_LOAD_STARTED) state.host.on_load_started();
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_COMMITTED && uri) state.host.on_load_committed(uri);
    });
}

// window.open ends here. NULL: no related view, so window.open returns null and the opener stays
// where it is.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& state = *static_cast<State*>(data);
    guarded([&] { open_new_window(state, target_of(action)); });
    return nullptr;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto& state = *static_cast<State*>(data);
    bool taken = guarded(false, [&] {
        decide_permission(view, request, state.window, state.host);
        return true;
    });
    if (!taken) webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_script_message_with_reply_received(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* reply, gpointer data) {
    auto& state = *static_cast<State*>(data);
    // From the moment the reply function exists, it (or its destruction) settles the promise,
    // whatever the host does, and nothing else may: WebKit refuses a second answer with a critical.
    guarded([&] {
        auto settle = make_reply_fn(reply, jsc_value_get_context(message), state.shared.main_thread);
        // The layer's page script posts the message as one JSON text; anything else is read as
        // a value, and the core refuses it for want of the key.
        GCharPtr json(jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0));
        if (!json) {
            settle(false, "the message is not JSON");
            return;
        }
        const char* uri = webkit_web_view_get_uri(state.view.get());
        state.host.on_page_call(uri ? uri : "", json.get(), settle);
    });
    return TRUE;
}

GObjectPtr<WebKitSettings> make_settings() {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_mediasource(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(), mock_capture_devices);
    return settings;
}

GObjectPtr<WebKitUserContentManager> make_content(const backend::WindowConfig& config) {
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    for (const auto& source : config.init_scripts) {
        CPtr<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
            source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), script.get());
    }
    if (!config.message_handler.empty())
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), config.message_handler.c_str(), nullptr);
    return content;
}

}  // namespace

WebView::WebView(Shared& shared, const backend::WindowConfig& config, backend::WindowHost& host, GtkWindow* window)
    : state_(new State{shared, host, window, make_content(config), nullptr, {}, {}, {}}) {
    auto settings = make_settings();
    state_->view = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared.web_context.get(), "user-content-manager",
                     state_->content.get(), "settings", settings.get(), nullptr)));

    auto* view = state_->view.get();
    auto* data = state_.get();
    auto& connections = state_->connections;
    connections.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    connections.emplace_back(view, "create", G_CALLBACK(on_create), data);
    connections.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), data);
    connections.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), data);
    connections.emplace_back(view, "permission-request", G_CALLBACK(on_permission_request), data);
    if (!config.message_handler.empty()) {
        std::string signal = "script-message-with-reply-received::" + config.message_handler;
        connections.emplace_back(state_->content.get(), signal.c_str(),
                                 G_CALLBACK(on_script_message_with_reply_received), data);
    }
}

WebView::~WebView() = default;

GtkWidget* WebView::widget() const { return GTK_WIDGET(state_->view.get()); }

void WebView::load(const std::string& uri) { webkit_web_view_load_uri(state_->view.get(), uri.c_str()); }

std::string WebView::uri() const {
    const char* uri = webkit_web_view_get_uri(state_->view.get());
    return uri ? uri : "";
}

}  // namespace appshell::gtk
