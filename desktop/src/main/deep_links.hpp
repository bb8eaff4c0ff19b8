#pragma once
// Links of the scheme "velto": the sign-in return and invitations.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <appshell/app.hpp>
#include <weburl/url.hpp>

namespace velto_desktop {

// The site's pages that links asked for before window "main" had reached the site. Until the
// start page has found the site answering, a page loaded in its place would end the start page's
// retries and show the engine's error instead; so they wait, in order, and open once a page of
// the site has begun to load. Application state, registered by set-up; main thread only.
class HeldPages {
public:
    bool site_reached() const { return site_reached_; }
    void hold(weburl::Url page) { held_.push_back(std::move(page)); }
    // The site is reached from now on; what waited, in order.
    std::vector<weburl::Url> release() {
        site_reached_ = true;
        return std::exchange(held_, {});
    }

private:
    bool site_reached_ = false;
    std::vector<weburl::Url> held_;
};

// Main thread, for every "deep-link://new-url" event: reads the payload (a JSON array of absolute
// URL texts) in full and hands its links to handle_deep_links; a payload that does not read in
// full is dropped whole, silently.
void deep_link_listener(const appshell::App& app, const appshell::Event& event);

// Main thread: the links of one hand-over (or the launch links), in order, for window "main".
// Host "auth": a sign-in return, accepted once and only with the pending state; host "invite": the
// invitation page; anything else only brings the window forward. The window comes forward once
// for them all, unless every one of them was a rejected return link. A page opens at once once
// the site has been reached (HeldPages), else when it is.
void handle_deep_links(const appshell::App& app, const std::vector<weburl::Url>& links);

// Main thread: handle_deep_links with one link.
void handle_deep_link(const appshell::App& app, const weburl::Url& link);

// Main thread, when window "main" begins to load a page of the site: opens the pages that links
// asked for meanwhile, in order.
void open_held_pages(const appshell::App& app);

// The decoded value of the first query pair of `url` whose decoded key is `key`, or none.
std::optional<std::string> query_param(const weburl::Url& url, std::string_view key);

// The invitation code from a link's path: outer "/" removed, then only ASCII letters, digits,
// "-" and "_" kept.
std::string invite_code(std::string_view path);

}  // namespace velto_desktop
