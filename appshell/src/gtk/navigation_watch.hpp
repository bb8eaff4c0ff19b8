#pragma once
// Which frame a navigation belongs to and who started it, before its request is sent.
//
// WebKitGTK asks the UI process about every frame's navigations alike and tells none of them apart
// by frame. The backend's isolated script tells more, and its messages reach the UI process before
// the decision they concern, in the order the web process sent them:
// - the engine's `navigate` event, in the frame whose document is being navigated, for what that
//   frame's own document or a same-origin one started;
// - a click on a link whose navigation no such event reports (into another frame, or to mailto:
//   and the like);
// - in each frame but the top one, the frames its document loads (an iframe put in, its src set),
//   once the script that did it has run.
// What is left is a frame's load that a document of another origin started (its parent putting an
// iframe in, say) or a frame of another origin taking the top frame. A load the page's own
// document started into a frame is known by its Referer; any other is held until the web process
// has answered a question sent after it (so that every report of it is in) and the top document
// has said which frames it loads: a load no document puts in a frame is the top frame's.
//
// No WebKit here: the backend turns WebKit's questions into these plain values. Main thread only.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/window.hpp"

namespace appshell::gtk {

using WatchClock = std::chrono::steady_clock;

// What WebKit says of a navigation when it asks whether it may go.
struct NavigationAsked {
    enum class Type { link, form, back_forward, reload, other };
    std::string_view target;    // the request's URI
    std::string_view view_uri;  // the web view's URI at that moment ("" when none)
    std::string_view referrer;  // the request's Referer ("" when none)
    Type type = Type::other;
    bool user_gesture = false;
    bool redirect = false;
};

enum class Route {
    ask,          // the main frame's: ask the host now, with the initiator
    frame,        // a frame's own, or one that loads nothing: let it go and ask nothing
    drop,         // a frame's own that cannot load in a frame (mailto: and the like): refuse it
    ask_if_main,  // a frame's by all signs: let it go, and ask at the main frame's response if it gets it
    hold,         // not known yet: answer with after_reports() once the web process has answered a question
};

struct Routing {
    Route route = Route::ask;
    Initiator initiator;
};

class NavigationWatch {
public:
    // Reports kept at most, and for how long: a report is followed at once by the decision it
    // concerns, unless the engine refused the navigation itself.
    static constexpr std::size_t max_reports = 32;
    static constexpr std::chrono::seconds report_lifetime{10};
    static constexpr std::size_t max_report_bytes = 64 * 1024;
    // Frames put in by the documents of other origins, kept however long ago (a lazy frame loads
    // when it is scrolled to).
    static constexpr std::size_t max_frame_reports = 64;

    // One message of the isolated script; one that does not read as a report is dropped.
    void report(std::string_view text, WatchClock::time_point now);

    // How to answer a navigation WebKit asks about.
    Routing route(const NavigationAsked& asked, WatchClock::time_point now);
    // A navigation routed `hold`, now that every report sent before the question is in.
    // `frames_in_page` lists, one a line, the frames the top document (and the documents of its
    // origin inside it) load.
    Routing after_reports(const NavigationAsked& asked, std::string_view frames_in_page) const;

    // The host allowed the main frame's navigation `asked`, asked with `initiator`.
    void allowed(const NavigationAsked& asked, const Initiator& initiator);
    // A navigation routed ask_if_main was let go.
    void let_go(std::string_view target, const Initiator& initiator);
    // The main frame began a load: its redirects and its response are that navigation's.
    void main_load_started();

    // The main frame's response for `uri`: the initiator to ask the host with, or nothing when the
    // host allowed this very load already.
    std::optional<Initiator> at_main_response(std::string_view uri);
    // The main frame's load of `uri` failed before any response: the initiator to ask the host
    // with when it was let go unasked (so that a refused one leaves no error page); nothing else.
    std::optional<Initiator> at_main_failure(std::string_view uri);

    // Who asked for a new window for `target`.
    Initiator new_window(std::string_view target, bool user_gesture, WatchClock::time_point now);

private:
    struct Report {
        enum class Kind { navigate, click } kind;
        bool top = false;
        enum class LinkTarget { self, top, blank, other } link_target = LinkTarget::self;
        std::string url;  // without its fragment
        WatchClock::time_point when;
    };

    // The newest report of `kind` for `url`, taken out of the list.
    std::optional<Report> take(Report::Kind kind, std::string_view url, WatchClock::time_point now);
    void expire(WatchClock::time_point now);

    std::deque<Report> reports_;
    std::deque<std::string> frames_;  // what frames' documents load into their own frames
    // The last main-frame load the host allowed (its response is not asked again).
    std::string allowed_uri_;
    // The last load let go unasked, until its response or its failure.
    std::string unasked_uri_;
    // Who started what the main frame loads now, for its redirects and its response; and the
    // candidates for the next load the main frame starts.
    Initiator main_load_;
    std::optional<Initiator> allowed_since_start_;
    std::optional<Initiator> let_go_since_start_;
};

}  // namespace appshell::gtk
