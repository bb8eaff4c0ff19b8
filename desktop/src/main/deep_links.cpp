/*
 * Turns links of the scheme "velto" into pages of the site for window "main". deep_link_listener
 * reads an event's payload into URLs, handle_deep_links picks one action per link by its host, and
 * open_page either navigates at once or queues the page in HeldPages. The load callbacks
 * main_frame_load_started and main_frame_committed later release the queued pages in order. A
 * sign-in return consumes the PendingSignIn state that the sign-in start stored, so each return
 * link is honoured at most once.
 */
#include "deep_links.hpp"

#include <vector>

#include <appshell/assets.hpp>
#include <appshell/json.hpp>
#include <appshell/secret.hpp>
#include <weburl/form_urlencoded.hpp>

#include "pending_sign_in.hpp"
#include "site.hpp"
#include "window_focus.hpp"

namespace velto_desktop {
namespace {

bool is_code_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A failed join stops the program; the paths joined here are fixed texts or built from code
// characters only.
weburl::Url join_to_site(const weburl::Url& site, std::string_view path) {
    auto joined = site.join(path);
    if (!joined)
        appshell::stop("cannot join " + std::string(path) +
                       " to the site URL: " + std::string(weburl::describe(joined.error())));
    return std::move(*joined);
}

// What one link asks of window "main".
struct LinkAction {
    std::optional<weburl::Url> page;  // a page of the site to open
    bool forward = false;             // bring the window forward
};

// Gives no page and no focus unless token and state are both present and state equals the taken
// value; a second copy of the same link finds the state already empty and is ignored.
LinkAction return_link(const appshell::App& app, const weburl::Url& site, const weburl::Url& link) {
    // Taken before the link is read: every return link uses up the pending state.
    auto expected = app.state<PendingSignIn>().take();
    auto token = query_param(link, "token");
    auto state = query_param(link, "state");
    if (!token || !state || !expected || !appshell::constant_time_equal(*expected, *state)) return {};
    auto completion = join_to_site(site, "/desktop-auth");
    completion.append_pair("token", *token);
    return {std::move(completion), true};
}

LinkAction invitation(const weburl::Url& site, const weburl::Url& link) {
    auto code = invite_code(link.path());
    // A path with no code characters, such as "/" or "/%%", still brings the window forward but
    // opens nothing.
    if (code.empty()) return {std::nullopt, true};
    return {join_to_site(site, "/invite/" + code), true};
}

LinkAction action_for(const appshell::App& app, const weburl::Url& link) {
    auto site = site_url();
    auto host = link.host();
    if (host == "auth") return return_link(app, site, link);
    if (host == "invite") return invitation(site, link);
    return {std::nullopt, true};
}

void open_page(const appshell::App& app, const appshell::Window& window, weburl::Url page) {
    // While HeldPages is holding, the page joins its queue; with no HeldPages registered the
    // window navigates at once.
    if (auto* held = app.try_state<HeldPages>(); held && held->holding()) {
        held->hold(std::move(page));
        return;
    }
    (void)window.navigate(page);
}

// These pages were just released, which ended the hold, so they navigate directly.
void open_pages(const appshell::App& app, const std::vector<weburl::Url>& pages) {
    if (pages.empty()) return;
    auto window = app.window("main");
    if (!window) return;
    for (const auto& page : pages) (void)window->navigate(page);
}

}  // namespace

std::optional<std::string> query_param(const weburl::Url& url, std::string_view key) {
    // A URL with no query is searched as an empty query, which gives none.
    return weburl::query_value(url.query().value_or(""), key);
}

// For example "/abc-1/" gives "abc-1", and "/a/b" gives "ab", since an inner "/" is dropped like
// any other character.
std::string invite_code(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string code;
    for (char c : path)
        if (is_code_character(c)) code.push_back(c);
    return code;
}

void deep_link_listener(const appshell::App& app, const appshell::Event& event) {
    // Parsed without exceptions: text that is not JSON comes back as a discarded value.
    auto payload = appshell::Json::parse(event.payload, nullptr, false);
    if (payload.is_discarded() || !payload.is_array()) return;
    std::vector<weburl::Url> links;
    links.reserve(payload.size());
    for (const auto& element : payload) {
        // One non-string or unparsable element drops the whole payload, including links already
        // read.
        if (!element.is_string()) return;
        auto link = weburl::Url::parse(element.get_ref<const std::string&>());
        if (!link) return;
        links.push_back(std::move(*link));
    }
    handle_deep_links(app, links);
}

void handle_deep_links(const appshell::App& app, const std::vector<weburl::Url>& links) {
    if (links.empty()) return;
    auto window = app.window("main");
    if (!window) return;
    // Or-ed over all links, so a single accepted return or any other link is enough for one focus
    // after every page has been opened or queued.
    bool forward = false;
    for (const auto& link : links) {
        auto action = action_for(app, link);
        if (action.page) open_page(app, *window, std::move(*action.page));
        forward = forward || action.forward;
    }
    if (forward) focus_window(*window);
}

void handle_deep_link(const appshell::App& app, const weburl::Url& link) { handle_deep_links(app, {link}); }

void main_frame_load_started(const appshell::App& app) {
    if (auto* held = app.try_state<HeldPages>()) open_pages(app, held->load_started());
}

// A commit on the layer's asset origin is the start page and starts holding again; any other
// commit releases what waited.
void main_frame_committed(const appshell::App& app, const weburl::Url& url) {
    auto* held = app.try_state<HeldPages>();
    if (!held) return;
    if (url.scheme() == appshell::asset_scheme && url.host() == appshell::asset_host)
        held->start_page_shown();
    else
        open_pages(app, held->other_page_shown());
}

}  // namespace velto_desktop
