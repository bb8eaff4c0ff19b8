#include "policies.hpp"

#include <appshell/assets.hpp>
#include <appshell/plugins/opener.hpp>
#include <weburl/form_urlencoded.hpp>

#include "sign_in.hpp"

namespace velto_desktop {
namespace {

bool same_origin(const weburl::Url& a, const weburl::Url& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

bool is_web_or_mail(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "mailto"; }

}  // namespace

bool query_has_key(std::string_view query) { return weburl::query_value(query, "provider").has_value(); }

bool navigation_policy(const appshell::App& app, const weburl::Url& site, const weburl::Url& url) {
    auto scheme = url.scheme();
    if (scheme == "data" || scheme == appshell::asset_scheme || scheme == "about") return true;
    if (url.host() == appshell::asset_host) return true;
    if (same_origin(url, site)) {
        if (url.path() == "/desktop-auth" && query_has_key(url.query().value_or(""))) {
            start_sign_in(app, url);
            return false;
        }
        return true;
    }
    if (is_web_or_mail(scheme)) app.state<appshell::plugins::Opener>().open_url(url.href());
    return false;
}

appshell::NewWindowAnswer new_window_policy(const appshell::App& app, const weburl::Url& url,
                                            const appshell::WindowFeatures&) {
    if (is_web_or_mail(url.scheme())) app.state<appshell::plugins::Opener>().open_url(url.href());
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
