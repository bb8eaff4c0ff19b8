#pragma once
// Access control: which page in which window may call which command.

#include <expected>
#include <map>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/error.hpp"
#include "appshell/json.hpp"

namespace weburl { class Url; }

namespace appshell {

// One permission of a manifest: the commands it allows and denies.
struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::string> version;
};

// A named group of permission identifiers of the same manifest.
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_permission;
    std::map<std::string, Permission, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> permission_sets;
    std::optional<Json> global_scope_schema;
};

// The manifest key of the application's own commands. Plugin manifests are filed under the plugin's
// name, and a capability names their permissions as "<plugin>:<permission>".
inline constexpr std::string_view app_manifest_key = "__app__";

// A grant: pages in the named windows whose URL is local (embedded content) or matches one of
// the remote URL patterns may call what the permissions allow.
struct Capability {
    std::string identifier;
    std::string description;
    bool local = true;
    // Patterns such as "https://example.com/*": scheme, host and port must equal the page's (port
    // compared with the scheme's default filled in); "*" in the path matches any run of characters.
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
    std::optional<std::vector<std::string>> platforms;
};

// Who is calling: the window and web view labels, and the page's URL.
struct Caller {
    std::string_view window;
    std::string_view webview;
    const weburl::Url& page_url;
    bool local;  // the page is the layer's own embedded content
};

// Resolves grants from the manifests and capabilities. Thread-safe: its state sits behind a lock
// that is held only while a capability is added or a call is resolved.
class RuntimeAuthority {
public:
    RuntimeAuthority() = default;
    RuntimeAuthority(std::map<std::string, PermissionManifest, std::less<>> manifests,
                     std::vector<Capability> capabilities);
    RuntimeAuthority(RuntimeAuthority&&) noexcept;
    RuntimeAuthority& operator=(RuntimeAuthority&&) noexcept;

    // Adds a capability; an error when it names a permission the manifests do not hold or a
    // pattern that does not parse.
    std::expected<void, Error> add_capability(Capability capability);

    // Whether `caller` may call `command` of `plugin` (empty: the application's own). A denial in
    // any matching capability wins over an allow. The error is the layer's access error text.
    std::expected<void, Error> resolve(std::string_view plugin, std::string_view command,
                                       const Caller& caller) const;

    const std::map<std::string, PermissionManifest, std::less<>>& manifests() const { return manifests_; }
    std::vector<Capability> capabilities() const;

    // A remote URL pattern, parsed once when its capability is added.
    struct Pattern {
        std::string scheme;
        std::string host;
        std::optional<std::uint16_t> port;
        std::string path;
    };

private:
    std::map<std::string, PermissionManifest, std::less<>> manifests_;
    mutable std::mutex lock_;
    std::vector<Capability> capabilities_;
    std::vector<std::vector<Pattern>> patterns_;  // one list per capability, in the same order
};


}  // namespace appshell
