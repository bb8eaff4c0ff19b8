#pragma once
// The one web view of a window, with its own user content manager, and its signal handlers.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "appshell/backend.hpp"
#include "backend_context.hpp"

namespace appshell::gtk {

class WebView {
public:
    // Builds the view in the application's web context, with the window's init scripts (main frame,
    // document start) and its message handler, and connects it to `host`. `window` is the toplevel
    // the view goes into (prompts are modal on it); it owns this object. Main thread.
    WebView(BackendContext& context, const backend::WindowConfig& config, backend::WindowHost& host, GtkWindow* window);
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;
    // Disconnects every handler, so nothing reaches `host` afterwards.
    ~WebView();

    GtkWidget* widget() const;
    void load(const std::string& uri);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace appshell::gtk
