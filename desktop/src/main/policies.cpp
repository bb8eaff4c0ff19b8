#include "policies.hpp"

#include <appshell/assets.hpp>
#include <appshell/plugins/opener.hpp>
#include <weburl/form_urlencoded.hpp>

#include "sign_in.hpp"

namespace velto_desktop {
namespace {

// A blob: URL carries the origin of the page that made it; it is not one of the site's pages all the same.
bool same_origin(const weburl::Url& url, const weburl::Url& site) {
    return url.scheme() == site.scheme() && url.origin() == site.origin();
}

bool is_web_or_mail(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "mailto"; }

// A frame inside the page hands nothing to the desktop unless a person acted in it; the page itself
// may, within the opener's limit on hand-overs that nobody asked for.
void hand_over(const appshell::App& app, const weburl::Url& url, const appshell::Initiator& initiator) {
    if (!is_web_or_mail(url.scheme()) || (initiator.frame && !initiator.user_gesture)) return;
    app.state<appshell::plugins::Opener>().open_url(url.href(), initiator.user_gesture);
}

}  // namespace

bool query_has_key(std::string_view query) { return weburl::query_value(query, "provider").has_value(); }

bool navigation_policy(const appshell::App& app, const weburl::Url& site, const weburl::Url& url,
                       const appshell::Initiator& initiator) {
    auto scheme = url.scheme();
    // The layer's embedded content is admitted under its own scheme only: "http://app.invalid/" is
    // another origin, which whatever answers that name on the network would serve.
    if (scheme == "data" || scheme == appshell::asset_scheme || scheme == "about") return true;
    if (same_origin(url, site)) {
        if (url.path() == "/desktop-auth" && query_has_key(url.query().value_or(""))) {
            // Each start replaces the pending state: one from a frame would spoil the person's sign-in.
            if (!initiator.frame) start_sign_in(app, url, initiator.user_gesture);
            return false;
        }
        return true;
    }
    hand_over(app, url, initiator);
    return false;
}

appshell::NewWindowAnswer new_window_policy(const appshell::App& app, const weburl::Url& url,
                                            const appshell::WindowFeatures&, const appshell::Initiator& initiator) {
    hand_over(app, url, initiator);
    return appshell::NewWindowAnswer::deny;
}

appshell::MediaAnswer media_permission_policy(const appshell::Window&, appshell::MediaKind kind) {
    switch (kind) {
    case appshell::MediaKind::microphone:
    case appshell::MediaKind::camera:
        return appshell::MediaAnswer::grant;
    case appshell::MediaKind::other:
        break;
    }
    return appshell::MediaAnswer::ask_user;
}

}  // namespace velto_desktop
