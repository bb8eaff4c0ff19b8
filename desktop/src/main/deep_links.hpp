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

// The site's pages that links ask for while window "main" shows its start page. A page loaded in
// the start page's place before the start page has found the site answering would end its retries
// and show the engine's error instead; so the pages wait, in order, until the start page leaves
// for the site (it begins a load only once its probe was answered) or another page has committed.
// They wait again whenever the start page is shown anew. Application state, registered by set-up;
// main thread only.
class HeldPages {
public:
    bool holding() const { return holding_; }
    void hold(weburl::Url page) { held_.push_back(std::move(page)); }
    // The start page has committed: pages wait from now on.
    void start_page_shown() {
        start_page_shown_ = true;
        holding_ = true;
    }
    // The main frame began a load; what waited, in order, when it is the start page that leaves.
    std::vector<weburl::Url> load_started() { return start_page_shown_ ? release() : std::vector<weburl::Url>{}; }
    // Another page than the start page has committed; what waited, in order.
    std::vector<weburl::Url> other_page_shown() {
        start_page_shown_ = false;
        return release();
    }

private:
    std::vector<weburl::Url> release() {
        holding_ = false;
        return std::exchange(held_, {});
    }

    bool holding_ = true;  // from set-up on, before the start page has even committed
    bool start_page_shown_ = false;
    std::vector<weburl::Url> held_;
};

// Main thread, for every "deep-link://new-url" event: reads the payload (a JSON array of absolute
// URL texts) in full and hands its links to handle_deep_links; a payload that does not read in
// full is dropped whole, silently.
void deep_link_listener(const appshell::App& app, const appshell::Event& event);

// Main thread: the links of one hand-over (or the launch links), in order, for window "main".
// Host "auth": a sign-in return, accepted once and only with the pending state; host "invite": the
// invitation page; anything else only brings the window forward. The window comes forward once
// for them all, unless every one of them was a rejected return link. A page opens at once, or,
// while the start page has not yet found the site, when it has (HeldPages).
void handle_deep_links(const appshell::App& app, const std::vector<weburl::Url>& links);

// Main thread: handle_deep_links with one link.
void handle_deep_link(const appshell::App& app, const weburl::Url& link);

// Main thread, for window "main"'s loads: a load began, a load committed at `url`. They open the
// held pages when the start page leaves or another page is shown (HeldPages).
void main_frame_load_started(const appshell::App& app);
void main_frame_committed(const appshell::App& app, const weburl::Url& url);

// The decoded value of the first query pair of `url` whose decoded key is `key`, or none.
std::optional<std::string> query_param(const weburl::Url& url, std::string_view key);

// The invitation code from a link's path: outer "/" removed, then only ASCII letters, digits,
// "-" and "_" kept.
std::string invite_code(std::string_view path);

}  // namespace velto_desktop
