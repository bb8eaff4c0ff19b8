#include "asset_scheme.hpp"

#include <gio/gio.h>

#include <string>
#include <string_view>

#include "appshell/assets.hpp"
#include "gobject_ptr.hpp"
#include "support/boundary.hpp"

namespace appshell::gtk {
namespace {

const std::string scheme_name{asset_scheme};

backend::AssetResponse not_found() { return backend::AssetResponse{404, "text/plain; charset=utf-8", "not found"}; }

// Only the layer's host names embedded content; any other host is a not-found answer rather
// than a failed load, so the page sees an ordinary 404.
bool names_asset_host(const char* uri) {
    CPtr<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* host = g_uri_get_host(parsed.get());
    return host && std::string_view(host) == asset_host;
}

void finish(WebKitURISchemeRequest* request, backend::AssetResponse answer) {
    // The bytes own the body, so the stream can outlive this frame without a copy.
    auto* body = new std::string(std::move(answer.body));
    GBytesPtr bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, body));
    auto length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    if (!answer.mime_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(), answer.mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<backend::AppHost*>(data);
    auto answer = guarded(backend::AssetResponse{500, "text/plain; charset=utf-8", "internal error"}, [&] {
        if (!names_asset_host(webkit_uri_scheme_request_get_uri(request))) return not_found();
        const char* path = webkit_uri_scheme_request_get_path(request);
        return host.on_asset_request(path ? path : "/");
    });
    guarded([&] { finish(request, std::move(answer)); });
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, backend::AppHost& host) {
    webkit_web_context_register_uri_scheme(context, scheme_name.c_str(), on_asset_request, &host, nullptr);
    // Secure: the page is a secure context (local storage, media, clipboard). CORS-enabled:
    // its fetches to the site are real cross-origin requests, not refused as from a local scheme.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
}

}  // namespace appshell::gtk
