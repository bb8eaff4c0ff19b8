#pragma once
// The one web context of the application: its persistent web data and the asset scheme.

#include <webkit2/webkit2.h>

#include <expected>

#include "appshell/backend.hpp"
#include "appshell/error.hpp"
#include "gobject_ptr.hpp"

namespace appshell::gtk {

// Web data (cookies in an SQLite file, local storage, IndexedDB) lives in options.data_dir and
// the HTTP cache in options.cache_dir, so a signed-in user stays signed in across restarts.
// An empty data_dir makes an ephemeral context. Main thread, after GTK is initialised.
std::expected<GObjectPtr<WebKitWebContext>, Error> make_web_context(const backend::BackendOptions& options,
                                                                    backend::AppHost& host);

}  // namespace appshell::gtk
