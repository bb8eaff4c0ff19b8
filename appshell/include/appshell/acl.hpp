#pragma once
// Access control: which page in which window may call which command.

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/error.hpp"

namespace weburl {
class Url;
}

namespace appshell {

// One permission of a manifest: the commands it allows and denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

// A named group of permission identifiers of the same manifest.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_permission;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
};

// A grant: pages in the named windows whose URL is local (embedded content) or matches one of
// the remote URL patterns may call what the permissions allow.
struct Capability {
    std::string identifier;
    bool local = true;
    // Patterns such as "https://example.com/*": scheme, host and port must equal the page's (port
    // compared with the scheme's default filled in); "*" in the path matches any run of characters.
    std::vector<std::string> remote_urls;
    // Window labels, or "*" for every window; a window has one web view, of its own label.
    std::vector<std::string> windows;
    // Identifiers of the application manifest's permissions or permission sets.
    std::vector<std::string> permissions;
};

// Who is calling: the window's label and the page's URL.
struct Caller {
    std::string_view window;
    const weburl::Url& page_url;
    bool local;  // the page is the layer's own embedded content
};

// Resolves grants from the application's permission manifest and the capabilities. Every call of
// an application command is checked: a page may call only what a capability grants it. Thread-safe:
// its state sits behind a lock that is held only while a capability is added or a call is resolved.
class RuntimeAuthority {
public:
    RuntimeAuthority() = default;  // no permission, so no grant
    explicit RuntimeAuthority(PermissionManifest manifest) : manifest_(std::move(manifest)) {}
    RuntimeAuthority(RuntimeAuthority&&) noexcept;
    RuntimeAuthority& operator=(RuntimeAuthority&&) noexcept;

    // Adds a capability; an error when it names a permission the manifest does not hold or a
    // pattern that does not parse.
    std::expected<void, Error> add_capability(Capability capability);

    // Whether `caller` may call the application's `command`. A denial in any matching capability
    // wins over an allow. The error is the layer's access error text.
    std::expected<void, Error> resolve(std::string_view command, const Caller& caller) const;

    std::vector<Capability> capabilities() const;

    // A remote URL pattern, parsed once when its capability is added.
    struct Pattern {
        std::string scheme;
        std::string host;
        std::optional<std::uint16_t> port;
        std::string path;
    };

private:
    PermissionManifest manifest_;
    mutable std::mutex lock_;
    std::vector<Capability> capabilities_;
    std::vector<std::vector<Pattern>> patterns_;  // one list per capability, in the same order
};

}  // namespace appshell
