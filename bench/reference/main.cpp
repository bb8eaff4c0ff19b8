// The yardstick for the client's whole-process figures: the same window, start page, site script
// and message handler written straight on GTK and WebKitGTK, with nothing of our layer in between.

#include <brotli/decode.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include <velto_start_page.hpp>

#include "page_scripts.hpp"

namespace {

namespace assets = velto_desktop::assets;

// Decoded on every request, as the layer does, so both pay the same for serving the page.
void on_start_page_request(WebKitURISchemeRequest* request, gpointer) {
    auto* page = static_cast<guint8*>(g_malloc(assets::index_html_br_original_size));
    size_t size = assets::index_html_br_original_size;
    BrotliDecoderDecompress(assets::index_html_br_size, assets::index_html_br, &size, page);
    GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), "text/html");
    g_object_unref(stream);
}

// The bare counterpart of one bridge call: no key, no access check, no JSON, a fixed answer.
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "granted");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// The engine's own share of a link opened in a running window: SIGUSR2 loads the site's
// /invite/ref in the view, as the client does with a handed-over link. Not SIGUSR1: JavaScriptCore
// suspends threads with it in this process too.
struct InviteLoad {
    WebKitWebView* view;
    std::string uri;
};

gboolean on_invite_signal(gpointer data) {
    auto* load = static_cast<InviteLoad*>(data);
    webkit_web_view_load_uri(load->view, load->uri.c_str());
    return G_SOURCE_CONTINUE;
}

// With --navigation-api, the engine feature the client switches on for its frame watch, hidden from
// the pages by the client's own script: what that part of the client costs, on its own.
void switch_on_hidden_navigation_api(WebKitWebView* view, WebKitUserContentManager* content) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0, count = webkit_feature_list_get_length(features); i < count; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), "NavigationAPI") == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
    WebKitUserScript* hide = webkit_user_script_new(appshell::gtk::page_scripts::hide_navigation_api,
                                                    WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hide);
    webkit_user_script_unref(hide);
}

}  // namespace

int main(int argc, char** argv) {
    g_set_prgname("bench-reference");
    gtk_init(&argc, &argv);

    // Web data on disk under the XDG folders with SQLite cookies, as the client keeps it, so that
    // persistence costs the same on both sides and only the layer differs.
    std::string data = std::string(g_get_user_data_dir()) + "/bench-reference";
    std::string cache = std::string(g_get_user_cache_dir()) + "/bench-reference";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Secure and CORS-enabled, like the client's scheme: the page's no-cors probe to the site is
    // then an ordinary cross-origin request.
    webkit_web_context_register_uri_scheme(context, "bench", on_start_page_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");

    std::string site = VELTO_BENCH_SITE_URL;
    while (!site.empty() && site.back() == '/') site.pop_back();
    std::string site_script = "window.__VELTO_URL__ = \"" + site + "\";";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(site_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Velto");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 1 && std::strcmp(argv[1], "--navigation-api") == 0)
        switch_on_hidden_navigation_api(WEBKIT_WEB_VIEW(view), content);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app.invalid/index.html");
    gtk_widget_show_all(window);
    InviteLoad invite{WEBKIT_WEB_VIEW(view), site + "/invite/ref"};
    g_unix_signal_add(SIGUSR2, on_invite_signal, &invite);
    gtk_main();
    return 0;
}
