#pragma once
// The backend's own scripts in the pages of a window, and the script world they run in.
//
// The bridge and the navigation reports live in an isolated script world: the page shares the DOM
// with it but none of its JavaScript objects, so no hook a page controls (a prototype's toJSON, a
// replaced global, a getter) ever sees the invoke key, and no frame can reach its message handlers.
// The page calls the bridge through a function of its own world that hands the call over as text by
// a DOM event on the document and gets the answer back the same way; that function knows no key.

#include <string>
#include <string_view>

namespace appshell::gtk::page_scripts {

inline constexpr const char* world = "appshell";
// In `world`: the bridge's handler, with a reply, and the navigation reports' handler.
inline constexpr const char* bridge_handler = "appshell";
inline constexpr const char* report_handler = "appshell-navigation";

// The isolated world's side of the bridge, for the main frame: it alone holds `invoke_key`.
std::string bridge(std::string_view invoke_key);

// The page world's side of the bridge, for the main frame: window.__APPSHELL_INVOKE__(command,
// args) -> a promise of the command's answer. Runs after bridge(); a call settles at once with an
// error where the isolated side is missing.
extern const char invoke_function[];

// The isolated world's navigation reports, for every frame (see navigation_watch.hpp).
extern const char navigation_reports[];

// Evaluated in the isolated world of the top frame: the URLs its document and the documents of its
// origin inside it load into frames, one a line. Its answer also tells that the web process has
// sent every report it had before.
extern const char frames_in_page[];

// The page world of every frame: the engine's Navigation API, switched on for the reports, stays
// out of the pages' sight, so that they see the engine as they would without it.
extern const char hide_navigation_api[];

}  // namespace appshell::gtk::page_scripts
