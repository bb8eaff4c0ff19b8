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
    return has_response_stage(scheme) ? NavigationCheck::at_response : NavigationCheck::now;
}

}  // namespace appshell::gtk
