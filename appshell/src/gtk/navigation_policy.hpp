#pragma once
// When the host is asked about a navigation: WebKitGTK submits the navigations of every frame
// as NAVIGATION_ACTION decisions and tells none of them apart by frame; only a response decision
// says whether it belongs to the main frame.

#include <webkit2/webkit2.h>

#include <string_view>

namespace appshell::gtk {

enum class NavigationCheck {
    now,          // ask the host before anything is loaded
    at_response,  // let the request go; ask at its response if the main frame gets it
    never,        // nothing is loaded (about:blank, about:srcdoc): let it through
};

// `target` is the request's URI, `view_uri` the web view's URI at the moment of the decision.
NavigationCheck when_to_ask(WebKitNavigationAction* action, std::string_view target, const char* view_uri);

}  // namespace appshell::gtk
