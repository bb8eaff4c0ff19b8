#include "navigation_policy.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <string>

#include "appshell/assets.hpp"
#include "gobject_ptr.hpp"

namespace appshell::gtk {
namespace {

// Schemes whose loads in the main frame always reach a response decision, where the frame is
// known. Any other scheme (mailto:, a deep-link scheme) may never get one, so it is asked first.
bool has_response_stage(std::string_view scheme) {
    static constexpr std::array<std::string_view, 5> schemes{"http", "https", "data", "blob", "file"};
    return scheme == asset_scheme || std::ranges::find(schemes, scheme) != schemes.end();
}

std::string scheme_of(std::string_view uri) {
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    return scheme ? std::string(scheme.get()) : std::string();
}

int port_or_default(GUri* uri) {
    int port = g_uri_get_port(uri);
    if (port != -1) return port;
    std::string_view scheme = g_uri_get_scheme(uri);
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return -1;
}

// Origins by their parts; a URI that does not parse has no origin in common with anything.
bool same_origin(std::string_view a, const char* b) {
    if (!b) return false;
    CPtr<GUri, g_uri_unref> first(g_uri_parse(std::string(a).c_str(), G_URI_FLAGS_NONE, nullptr));
    CPtr<GUri, g_uri_unref> second(g_uri_parse(b, G_URI_FLAGS_NONE, nullptr));
    if (!first || !second || !g_uri_get_host(first.get()) || !g_uri_get_host(second.get())) return false;
    return g_ascii_strcasecmp(g_uri_get_scheme(first.get()), g_uri_get_scheme(second.get())) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(first.get()), g_uri_get_host(second.get())) == 0 &&
           port_or_default(first.get()) == port_or_default(second.get());
}

}  // namespace

NavigationCheck when_to_ask(WebKitNavigationAction* action, std::string_view target, const char* view_uri) {
    // The web view moves its URI to the target before deciding a load it started itself and each
    // redirect of the main frame's load; a frame's loads leave it alone.
    if (view_uri && target == view_uri) return NavigationCheck::now;

    // What a person or a form started, and history moves, are asked at once, in whatever frame:
    // a form may post, and a history move from the page cache has no response stage.
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationCheck::now;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        break;
    }

    // Left: loads started by a script or by markup (location.href, <iframe src>, a meta refresh).
    // These are the ones that cannot be told apart from a frame's own loads here.
    auto scheme = scheme_of(target);
    if (scheme == "about") return NavigationCheck::never;
    // Within the page's own origin nothing leaks by asking at once, and the site's own requests
    // (its sign-in start among them) must be decided before they are sent.
    if (same_origin(target, view_uri)) return NavigationCheck::now;
    return has_response_stage(scheme) ? NavigationCheck::at_response : NavigationCheck::now;
}

}  // namespace appshell::gtk
