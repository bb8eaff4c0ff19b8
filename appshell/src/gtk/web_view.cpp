#include "web_view.hpp"

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "gobject_ptr.hpp"
#include "media_prompt.hpp"
#include "navigation_watch.hpp"
#include "page_call.hpp"
#include "page_scripts.hpp"
#include "popup.hpp"
#include "signal_connection.hpp"
#include "support/boundary.hpp"
#include "web_process_restart.hpp"

namespace appshell::gtk {

namespace {

// A navigation whose answer waits until the web process has answered the question sent after it.
struct HeldNavigation {
    GObjectPtr<WebKitPolicyDecision> decision;
    std::string target, view_uri, referrer;
    NavigationAsked::Type type;
    bool user_gesture, redirect;

    NavigationAsked asked() const { return {target, view_uri, referrer, type, user_gesture, redirect}; }
};

}  // namespace

struct WebView::State {
    State(BackendContext& context, backend::WindowHost& host, GtkWindow* window,
          GObjectPtr<WebKitUserContentManager> content)
        : context(context), host(host), window(window), content(std::move(content)) {}

    BackendContext& context;
    backend::WindowHost& host;
    GtkWindow* window;
    GObjectPtr<WebKitUserContentManager> content;
    GObjectPtr<WebKitWebView> view;
    NavigationWatch watch;
    // In the order of their questions, which the web process answers in the order asked.
    std::deque<HeldNavigation> held;
    GObjectPtr<GCancellable> questions = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    std::unique_ptr<WebProcessRestart> restart;  // made with the view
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

enum class Verdict { use, ignore, default_handling, later };

gboolean apply(WebKitPolicyDecision* decision, Verdict verdict) {
    switch (verdict) {
    case Verdict::use:
        webkit_policy_decision_use(decision);
        return TRUE;
    case Verdict::ignore:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case Verdict::later:
        return TRUE;
    case Verdict::default_handling:
        break;
    }
    return FALSE;
}

bool host_allows_navigation(State& state, const char* uri, const Initiator& initiator) {
    return guarded(false, [&] { return state.host.on_navigation(uri, initiator); });
}

const char* target_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

NavigationAsked::Type type_of(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationAsked::Type::link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationAsked::Type::form;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationAsked::Type::back_forward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationAsked::Type::reload;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        break;
    }
    return NavigationAsked::Type::other;
}

const char* referrer_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referrer ? referrer : "";
}

Verdict answer(State& state, const NavigationAsked& asked, const Routing& routing) {
    switch (routing.route) {
    case Route::ask: {
        std::string target(asked.target);
        if (!host_allows_navigation(state, target.c_str(), routing.initiator)) return Verdict::ignore;
        state.watch.allowed(asked, routing.initiator);
        return Verdict::use;
    }
    case Route::frame:
        return Verdict::use;
    case Route::drop:
        return Verdict::ignore;
    case Route::ask_if_main:
        state.watch.let_go(asked.target, routing.initiator);
        return Verdict::use;
    case Route::hold:
        break;
    }
    return Verdict::ignore;
}

void on_frames_in_page(GObject* source, GAsyncResult* result, gpointer data) {
    GError* raw_error = nullptr;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    // Cancelled: the web view is being destroyed, and with it the state this points at.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto& state = *static_cast<State*>(data);
    guarded([&] {
        if (state.held.empty()) return;
        HeldNavigation held = std::move(state.held.front());
        state.held.pop_front();
        // No answer (the web process ended meanwhile, say) lists no frame.
        GCharPtr frames(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
        auto asked = held.asked();
        auto verdict = guarded(Verdict::ignore, [&] {
            return answer(state, asked, state.watch.after_reports(asked, frames ? frames.get() : ""));
        });
        apply(held.decision.get(), verdict);
    });
}

Verdict decide_navigation(State& state, WebKitWebView* view, WebKitNavigationPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    auto* request = webkit_navigation_action_get_request(action);
    const char* target = target_of(action);
    const char* view_uri = webkit_web_view_get_uri(view);
    NavigationAsked asked{target,
                          view_uri ? view_uri : "",
                          referrer_of(request),
                          type_of(action),
                          static_cast<bool>(webkit_navigation_action_is_user_gesture(action)),
                          static_cast<bool>(webkit_navigation_action_is_redirect(action))};
    auto routing = state.watch.route(asked, WatchClock::now());
    if (routing.route != Route::hold) return answer(state, asked, routing);
    state.held.push_back({GObjectPtr<WebKitPolicyDecision>::retain(WEBKIT_POLICY_DECISION(decision)),
                          std::string(asked.target), std::string(asked.view_uri), std::string(asked.referrer),
                          asked.type, asked.user_gesture, asked.redirect});
    webkit_web_view_evaluate_javascript(view, page_scripts::frames_in_page, -1, page_scripts::world, nullptr,
                                        state.questions.get(), on_frames_in_page, &state);
    return Verdict::later;
}

// Allowed or not, WebKit makes no window here: an allowed one is opened apart from this view.
void open_new_window(State& state, WebKitNavigationAction* action) {
    const char* target = target_of(action);
    auto initiator = state.watch.new_window(target, webkit_navigation_action_is_user_gesture(action),
                                            WatchClock::now());
    // WebKitGTK hands the features of window.open to the new view only, after it exists.
    bool allowed = guarded(false, [&] {
        return state.host.on_new_window(target, WindowFeatures{}, initiator) == NewWindowAnswer::allow;
    });
    if (allowed) open_popup(state.context.web_context.get(), target);
}

Verdict decide_new_window(State& state, WebKitNavigationPolicyDecision* decision) {
    open_new_window(state, webkit_navigation_policy_decision_get_navigation_action(decision));
    return Verdict::ignore;
}

// Here the frame is known at last: a main-frame load that was let go unasked is asked now, before
// anything of it is shown.
Verdict decide_response(State& state, WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return Verdict::default_handling;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
    if (!uri) return Verdict::ignore;
    auto initiator = state.watch.at_main_response(uri);
    if (!initiator) return Verdict::default_handling;
    return host_allows_navigation(state, uri, *initiator) ? Verdict::default_handling : Verdict::ignore;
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

// The host times its own loads by the main frame's: a load begun, and where a load committed (at
// the start of a load the page began, WebKit still reports the old page's URI).
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& state = *static_cast<State*>(data);
    guarded([&] {
        if (event == WEBKIT_LOAD_STARTED) {
            state.watch.main_load_started();
            state.restart->load_started();
            state.host.on_load_started();
        }
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_COMMITTED && uri) state.host.on_load_committed(uri);
    });
}

// A main-frame load let go unasked that failed before its response: if the host refuses it (it has
// then handed it elsewhere), no error page replaces the page the window shows.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError*, gpointer data) {
    auto& state = *static_cast<State*>(data);
    return guarded(FALSE, [&]() -> gboolean {
        if (!failing_uri) return FALSE;
        auto initiator = state.watch.at_main_failure(failing_uri);
        if (!initiator) return FALSE;
        return host_allows_navigation(state, failing_uri, *initiator) ? FALSE : TRUE;
    });
}

// window.open ends here. NULL: no related view, so window.open returns null and the opener stays
// where it is.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& state = *static_cast<State*>(data);
    guarded([&] { open_new_window(state, action); });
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
        auto settle = make_reply_fn(reply, jsc_value_get_context(message), state.context.main_thread);
        // Only the backend's own script posts here, always a text; anything else is not a call.
        if (!jsc_value_is_string(message)) {
            settle(false, "malformed invoke message");
            return;
        }
        GCharPtr text(jsc_value_to_string(message));
        const char* uri = webkit_web_view_get_uri(state.view.get());
        state.host.on_page_call(uri ? uri : "", text ? text.get() : "", settle);
    });
    return TRUE;
}

void on_navigation_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& state = *static_cast<State*>(data);
    guarded([&] {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        GCharPtr text(jsc_value_to_string(value));
        if (text) state.watch.report(text.get(), WatchClock::now());
    });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto& state = *static_cast<State*>(data);
    guarded([&] {
        // What the dead process had reported about its navigations concerns nothing any more.
        state.watch = NavigationWatch{};
        state.restart->after_crash();
    });
}

// The engine's Navigation API tells the backend's isolated script of a navigation before WebKit asks
// about it. WebKitGTK 2.50 has it, off by default; the pages do not see it (page_scripts.hpp).
void enable_navigation_api(WebKitSettings* settings) {
    CPtr<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
    for (gsize i = 0, count = webkit_feature_list_get_length(features.get()); i < count; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
}

GObjectPtr<WebKitSettings> make_settings() {
    auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    webkit_settings_set_enable_mediasource(settings.get(), TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_mock_capture_devices(settings.get(), mock_capture_devices);
    enable_navigation_api(settings.get());
    return settings;
}

void add_script(WebKitUserContentManager* content, const char* source, WebKitUserContentInjectedFrames frames,
                const char* world = nullptr) {
    CPtr<WebKitUserScript, webkit_user_script_unref> script(
        world ? webkit_user_script_new_for_world(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source, frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

// In this order at the start of each document: what keeps the pages' world as it was, the reports,
// the bridge (its isolated side before its page side, which checks for it), then the scripts of the
// plugins and the window.
GObjectPtr<WebKitUserContentManager> make_content(const backend::WindowConfig& config) {
    namespace scripts = page_scripts;
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto* manager = content.get();
    add_script(manager, scripts::hide_navigation_api, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    add_script(manager, scripts::navigation_reports, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, scripts::world);
    add_script(manager, scripts::bridge(config.invoke_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               scripts::world);
    add_script(manager, scripts::invoke_function, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    for (const auto& source : config.init_scripts)
        add_script(manager, source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, scripts::report_handler,
                                                                         scripts::world);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, scripts::bridge_handler,
                                                                           scripts::world);
    return content;
}

}  // namespace

WebView::WebView(BackendContext& context, const backend::WindowConfig& config, backend::WindowHost& host,
                 GtkWindow* window)
    : state_(std::make_unique<State>(context, host, window, make_content(config))) {
    auto settings = make_settings();
    state_->view = GObjectPtr<WebKitWebView>::ref_sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.web_context.get(), "user-content-manager",
                     state_->content.get(), "settings", settings.get(), nullptr)));

    auto* view = state_->view.get();
    state_->restart = std::make_unique<WebProcessRestart>(view, config.url);
    auto* content = state_->content.get();
    auto* data = state_.get();
    auto& connections = state_->connections;
    connections.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    connections.emplace_back(view, "create", G_CALLBACK(on_create), data);
    connections.emplace_back(view, "load-changed", G_CALLBACK(on_load_changed), data);
    connections.emplace_back(view, "load-failed", G_CALLBACK(on_load_failed), data);
    connections.emplace_back(view, "permission-request", G_CALLBACK(on_permission_request), data);
    connections.emplace_back(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), data);
    std::string bridge_signal = std::string("script-message-with-reply-received::") + page_scripts::bridge_handler;
    connections.emplace_back(content, bridge_signal.c_str(), G_CALLBACK(on_script_message_with_reply_received), data);
    std::string report_signal = std::string("script-message-received::") + page_scripts::report_handler;
    connections.emplace_back(content, report_signal.c_str(), G_CALLBACK(on_navigation_report), data);
}

WebView::~WebView() {
    g_cancellable_cancel(state_->questions.get());
    // Left unanswered, WebKit would let them go.
    for (auto& held : state_->held) webkit_policy_decision_ignore(held.decision.get());
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(state_->view.get()); }

void WebView::load(const std::string& uri) { webkit_web_view_load_uri(state_->view.get(), uri.c_str()); }

}  // namespace appshell::gtk
