#include "navigation_watch.hpp"

#include <algorithm>
#include <array>

#include "appshell/assets.hpp"

namespace appshell::gtk {
namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

std::string_view scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

// Schemes whose loads reach a response, where the main frame's is known at last. The others
// (mailto:, tel:, a link scheme) load nothing in a frame and get no response stage at all.
bool has_response_stage(std::string_view scheme) {
    static constexpr std::array<std::string_view, 5> schemes{"http", "https", "data", "blob", "file"};
    return scheme == asset_scheme || std::ranges::find(schemes, scheme) != schemes.end();
}

// A move to a fragment of the page that is shown loads nothing, so no load of the main frame follows.
bool within_the_page(std::string_view target, std::string_view view_uri) {
    return target.find('#') != std::string_view::npos && !view_uri.empty() &&
           without_fragment(target) == without_fragment(view_uri);
}

// "navigate <0|1> <url>", "click <0|1> <self|top|blank|other> <url>" or "frame 0 <url>"; the
// digit says whether the reporting frame is the top one.
bool next_word(std::string_view& text, std::string_view& word) {
    auto space = text.find(' ');
    if (space == std::string_view::npos) return false;
    word = text.substr(0, space);
    text.remove_prefix(space + 1);
    return true;
}

// "scheme://host[:port]" of a URI as WebKit writes it, or "" when it has no authority.
std::string_view origin_of(std::string_view uri) {
    auto authority = uri.find("://");
    if (authority == std::string_view::npos) return {};
    auto end = uri.find_first_of("/?#", authority + 3);
    return uri.substr(0, end == std::string_view::npos ? uri.size() : end);
}

bool lists(std::string_view lines, std::string_view wanted) {
    while (!lines.empty()) {
        auto end = lines.find('\n');
        if (without_fragment(lines.substr(0, end)) == wanted) return true;
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

void NavigationWatch::report(std::string_view text, WatchClock::time_point now) {
    if (text.size() > max_report_bytes) return;
    std::string_view kind, top;
    if (!next_word(text, kind) || !next_word(text, top) || (top != "0" && top != "1")) return;
    Report report{Report::Kind::navigate, top == "1", Report::LinkTarget::self, {}, now};
    if (kind == "click") {
        std::string_view target;
        if (!next_word(text, target)) return;
        report.kind = Report::Kind::click;
        if (target == "self")
            report.link_target = Report::LinkTarget::self;
        else if (target == "top")
            report.link_target = Report::LinkTarget::top;
        else if (target == "blank")
            report.link_target = Report::LinkTarget::blank;
        else if (target == "other")
            report.link_target = Report::LinkTarget::other;
        else
            return;
    } else if (kind == "frame") {
        if (report.top || scheme_of(text).empty()) return;
        std::string url(without_fragment(text));
        std::erase(frames_, url);
        if (frames_.size() == max_frame_reports) frames_.pop_front();
        frames_.push_back(std::move(url));
        return;
    } else if (kind != "navigate") {
        return;
    }
    if (text.empty() || scheme_of(text).empty()) return;
    report.url = std::string(without_fragment(text));
    expire(now);
    if (reports_.size() == max_reports) reports_.pop_front();
    reports_.push_back(std::move(report));
}

void NavigationWatch::expire(WatchClock::time_point now) {
    while (!reports_.empty() && now - reports_.front().when > report_lifetime) reports_.pop_front();
}

std::optional<NavigationWatch::Report> NavigationWatch::take(Report::Kind kind, std::string_view url,
                                                             WatchClock::time_point now) {
    expire(now);
    auto found = std::find_if(reports_.rbegin(), reports_.rend(),
                              [&](const Report& report) { return report.kind == kind && report.url == url; });
    if (found == reports_.rend()) return std::nullopt;
    Report report = std::move(*found);
    reports_.erase(std::next(found).base());
    return report;
}

Routing NavigationWatch::route(const NavigationAsked& asked, WatchClock::time_point now) {
    const Initiator page{asked.user_gesture, false};
    const Initiator frame{asked.user_gesture, true};
    auto target = without_fragment(asked.target);

    // The web view moves its URI to the target before deciding a load it started itself and each
    // redirect of the main frame's load; a frame's loads leave it alone.
    if (!asked.view_uri.empty() && asked.target == asked.view_uri)
        return {Route::ask, asked.redirect ? main_load_ : Initiator{}};
    // A history move takes a frame back to a page it had; the main frame's were all allowed once.
    if (asked.type == NavigationAsked::Type::back_forward) return {Route::frame, page};

    if (auto seen = take(Report::Kind::navigate, target, now)) return {seen->top ? Route::ask : Route::frame, page};
    if (auto click = take(Report::Kind::click, target, now)) {
        using LinkTarget = Report::LinkTarget;
        if (click->top && (click->link_target == LinkTarget::self || click->link_target == LinkTarget::top))
            return {Route::ask, page};
        if (!click->top && click->link_target == LinkTarget::top) return {Route::ask, frame};
        if (!click->top && click->link_target == LinkTarget::self)
            return {has_response_stage(scheme_of(target)) ? Route::frame : Route::drop, page};
    }

    // The main frame's redirects moved the view's URI above, so this one is a frame's.
    if (asked.redirect) return {Route::frame, page};
    auto scheme = scheme_of(target);
    if (scheme == "about") return {Route::frame, page};
    // Nothing in the page reported it, so a frame started it, or it is a frame's load that its
    // parent started. What loads nothing (mailto:) can be answered now, as a frame's.
    if (!has_response_stage(scheme)) return {Route::ask, frame};
    // The top document's own moves of the top frame are all reported above, so one that it
    // started without a report is a frame's load: an iframe it put in, one it sent elsewhere.
    if (!asked.referrer.empty() && origin_of(asked.referrer) == origin_of(asked.view_uri))
        return {Route::ask_if_main, page};
    return {Route::hold, frame};
}

Routing NavigationWatch::after_reports(const NavigationAsked& asked, std::string_view frames_in_page) const {
    const Initiator frame{asked.user_gesture, true};
    auto target = without_fragment(asked.target);
    if (lists(frames_in_page, target) || std::ranges::find(frames_, target) != frames_.end())
        return {Route::ask_if_main, frame};
    // No document of the page loads it into a frame: a frame of another origin is taking the top one.
    return {Route::ask, frame};
}

void NavigationWatch::allowed(const NavigationAsked& asked, const Initiator& initiator) {
    if (within_the_page(asked.target, asked.view_uri)) return;
    allowed_uri_ = std::string(without_fragment(asked.target));
    allowed_since_start_ = initiator;
}

void NavigationWatch::let_go(std::string_view target, const Initiator& initiator) {
    unasked_uri_ = std::string(without_fragment(target));
    let_go_since_start_ = initiator;
}

void NavigationWatch::main_load_started() {
    // The page's own navigation wins over one let go unasked: both reaching the engine before it
    // started either is a race no page controls, and the page's keeps the person's gesture.
    if (allowed_since_start_)
        main_load_ = *allowed_since_start_;
    else if (let_go_since_start_)
        main_load_ = *let_go_since_start_;
    else
        main_load_ = Initiator{};  // a history move
    allowed_since_start_.reset();
    let_go_since_start_.reset();
}

std::optional<Initiator> NavigationWatch::at_main_response(std::string_view uri) {
    uri = without_fragment(uri);
    if (unasked_uri_ == uri) unasked_uri_.clear();
    if (std::exchange(allowed_uri_, {}) == uri) return std::nullopt;
    return main_load_;
}

std::optional<Initiator> NavigationWatch::at_main_failure(std::string_view uri) {
    uri = without_fragment(uri);
    if (unasked_uri_.empty() || unasked_uri_ != uri) return std::nullopt;
    unasked_uri_.clear();
    return main_load_;
}

Initiator NavigationWatch::new_window(std::string_view target, bool user_gesture, WatchClock::time_point now) {
    auto click = take(Report::Kind::click, without_fragment(target), now);
    return Initiator{user_gesture, !(click && click->top)};
}

}  // namespace appshell::gtk
