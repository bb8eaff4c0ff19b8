#include "setup.hpp"

#include <appshell/plugins/deep_link.hpp>
#include <velto_notification_shim.hpp>

#include "deep_links.hpp"
#include "policies.hpp"
#include "site.hpp"

namespace velto_desktop {

std::string notification_shim() {
    return std::string(reinterpret_cast<const char*>(assets::notification_shim_js), assets::notification_shim_js_size);
}

appshell::Capability site_capability(const std::string& site_base) {
    appshell::Capability capability;
    capability.identifier = "velto-site";
    // Counts the program's own embedded pages (the start page) as the site's.
    capability.local = true;
    capability.remote_urls = {site_base + "/*"};
    capability.windows = {"main"};
    capability.permissions = {"allow-notify", "allow-notification-permission"};
    return capability;
}

std::expected<void, appshell::Error> setup(appshell::App& app) {
    const weburl::Url capability_site = site_url();
    app.add_capability(site_capability(site_base(capability_site)));

    weburl::Url window_site = site_url();
    appshell::WindowSettings settings;
    settings.label = "main";
    settings.url = "index.html";
    settings.title = "Velto";
    settings.inner_size = {1280, 820};
    settings.min_inner_size = appshell::Size{940, 600};
    settings.init_scripts = {notification_shim(), site_url_script(site_base(window_site))};
    settings.on_navigation = [app, site = window_site](const weburl::Url& url, const appshell::Initiator& initiator) {
        return navigation_policy(app, site, url, initiator);
    };
    settings.on_media_request = media_permission_policy;
    settings.on_new_window = [app](const weburl::Url& url, const appshell::WindowFeatures& features,
                                   const appshell::Initiator& initiator) {
        return new_window_policy(app, url, features, initiator);
    };
    // The start page leaves for the site only once the site has answered its probe; the pages
    // that links ask for wait until then.
    app.manage(HeldPages{});
    settings.on_load_started = [app] { main_frame_load_started(app); };
    settings.on_load_committed = [app](const weburl::Url& url) { main_frame_committed(app, url); };
    if (auto window = app.create_window(std::move(settings)); !window) return std::unexpected(window.error());

    // Subscribed before the launch links are read; both happen here on the main thread, where the
    // deep-link plugin also emits, so no link can slip between them. Links handed over before
    // this point come with the launch links.
    app.listen(std::string(appshell::plugins::new_url_event),
               [app](const appshell::Event& event) { deep_link_listener(app, event); });

    handle_deep_links(app, app.state<appshell::plugins::DeepLink>().launch_links());
    return {};
}

}  // namespace velto_desktop
