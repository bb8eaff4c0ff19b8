// The GTK backend is a shared library loaded only once this process is the first instance: the
// dynamic loading of WebKitGTK's libraries alone costs over 100 ms, which a second launch that only
// hands over must not pay.

#include <dlfcn.h>
#include <system_error>

#include "app_core.hpp"

namespace appshell::detail {
namespace {

constexpr const char* library_name = "libappshell-gtk.so";

std::filesystem::path executable_dir() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

}  // namespace

std::expected<std::unique_ptr<backend::Backend>, Error> load_gtk_backend() {
    auto dir = executable_dir();
    // Beside the executable in a build tree; under lib/<program>/ once installed.
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error).filename();
    std::vector<std::filesystem::path> candidates{dir / library_name,
                                                  dir.parent_path() / "lib" / program / library_name};

    std::string failures;
    for (const auto& path : candidates) {
        if (!std::filesystem::exists(path, error)) continue;
        void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            failures += dlerror();
            continue;
        }
        auto entry = reinterpret_cast<backend::BackendEntry>(dlsym(handle, backend::backend_entry_symbol));
        if (!entry) return std::unexpected(Error{"the toolkit backend " + path.string() + " has no entry point"});
        // The library stays loaded for the life of the process. Lazy binding: it is linked with
        // --no-undefined, so nothing can be left unresolved, and eager binding costs start-up time.
        return std::unique_ptr<backend::Backend>(entry());
    }
    if (failures.empty()) failures = std::string(library_name) + " not found beside the executable";
    return std::unexpected(Error{"cannot load the toolkit backend: " + failures});
}

}  // namespace appshell::detail
