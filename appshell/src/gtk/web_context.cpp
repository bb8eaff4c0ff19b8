/*
 * Builds the application's web context from the options. With no data directory the data manager
 * is ephemeral; otherwise data_dir and the cache directory (cache_dir, or data_dir when that is
 * empty) are created first, the manager is rooted in them, and cookies go to an SQLite file under
 * data_dir. The asset scheme is registered last, for the host. If either directory cannot be made,
 * the Error carries strerror's text and no context is made.
 */
#include "web_context.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "asset_scheme.hpp"
#include "compat.hpp"

namespace appshell::gtk {
namespace {

constexpr const char* cookie_file = "cookies.sqlite";

// Missing parents are created too, and a directory that already exists is no failure; 0700 gives
// access to the owner only.
std::expected<void, Error> make_directory(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
        return std::unexpected(make_error("cannot create the directory " + path + ": " + std::strerror(errno)));
    return {};
}

std::expected<GObjectPtr<WebKitWebsiteDataManager>, Error> make_data_manager(const backend::BackendOptions& options) {
    if (options.data_dir.empty())
        return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
    if (auto made = make_directory(options.data_dir); !made) return std::unexpected(made.error());
    // A reference is safe here: both choices are members of options, which outlives this function.
    const std::string& cache_dir = options.cache_dir.empty() ? options.data_dir : options.cache_dir;
    if (auto made = make_directory(cache_dir); !made) return std::unexpected(made.error());
    return GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", options.data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
}

}  // namespace

std::expected<GObjectPtr<WebKitWebContext>, Error> make_web_context(const backend::BackendOptions& options,
                                                                    backend::AppHost& host) {
    auto manager = make_data_manager(options);
    if (!manager) return std::unexpected(manager.error());
    // The context takes its own reference to the manager, so the local one can be dropped on
    // return.
    auto context = GObjectPtr<WebKitWebContext>::adopt(
        webkit_web_context_new_with_website_data_manager(manager->get()));
    if (!options.data_dir.empty()) {
        // Without a persistent store the cookie jar is in memory only, even with a data directory.
        GCharPtr path(g_build_filename(options.data_dir.c_str(), cookie_file, nullptr));
        webkit_cookie_manager_set_persistent_storage(cookie_manager_of(context.get()), path.get(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    register_asset_scheme(context.get(), host);
    return context;
}

}  // namespace appshell::gtk
