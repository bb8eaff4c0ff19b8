/*
 * Decides whether a page may run a command. add_capability checks a capability before storing it:
 * every permission reference must expand to at least one permission, and every remote URL must
 * parse into scheme, host, port and path. Capabilities and their parsed patterns are then kept
 * under one lock at matching indices. resolve scans every stored capability. One applies when its
 * window list names the caller's window or "*", and when its origin matches: the local flag for
 * the application's own content, any pattern for a remote page. A command passes only if some
 * applicable permission allows it and none denies it.
 */
#include "appshell/acl.hpp"

#include <algorithm>

#include <weburl/url.hpp>

namespace appshell {
namespace {

// "*" in a pattern's path matches any run of characters, "/" included.
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Backtracking match: `star` is the last '*' seen and `resume` the text position it was tried
    // from. On a mismatch, the star absorbs one more character and matching restarts after it.
    // Example: "/a*c" against "/abc" records the star at 2, fails 'c' against 'b', retries with
    // t=3, and ends with p=4, which is a match.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A "*" entry in a capability's window list admits every window.
bool lists_or_wildcard(const std::vector<std::string>& list, std::string_view value) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return entry == "*" || entry == value; });
}

// The permissions a reference stands for: one permission, a permission set, or "default".
std::vector<const Permission*> expand(const PermissionManifest& manifest, std::string_view identifier, int depth = 0) {
    std::vector<const Permission*> out;
    // Stops a set that names itself, directly or through other sets, from recursing without end;
    // members beyond this depth expand to nothing.
    if (depth > 8) return out;
    // A plain permission is looked up first, so it shadows a set of the same name. "default" falls
    // back to the named sets when the manifest has no default permission.
    if (auto found = manifest.permissions.find(identifier); found != manifest.permissions.end()) {
        out.push_back(&found->second);
        return out;
    }
    const PermissionSet* set = nullptr;
    if (identifier == "default" && manifest.default_permission)
        set = &*manifest.default_permission;
    else if (auto found = manifest.permission_sets.find(identifier); found != manifest.permission_sets.end())
        set = &found->second;
    // An unknown name expands to nothing; add_capability relies on this to reject the reference.
    if (!set) return out;
    for (const auto& member : set->permissions) {
        auto more = expand(manifest, member, depth + 1);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<RuntimeAuthority::Pattern> parse_pattern(std::string_view text) {
    auto parsed = weburl::Url::parse(text);
    // A pattern without a host cannot match any page URL here, so it is refused when the
    // capability is added.
    if (!parsed || !parsed->host()) return std::nullopt;
    return RuntimeAuthority::Pattern{std::string(parsed->scheme()), std::string(*parsed->host()),
                                     parsed->port_or_default(), std::string(parsed->path())};
}

// Compared as parsed parts, never as a text prefix: "https://site/*" must not admit
// "https://site.evil/", "https://site@evil/" or "https://site:8443/".
bool pattern_matches(const RuntimeAuthority::Pattern& pattern, const weburl::Url& url) {
    return pattern.scheme == url.scheme() && url.host() && pattern.host == *url.host() &&
           pattern.port == url.port_or_default() && glob_matches(pattern.path, url.path());
}

}  // namespace

// Only the source is locked, because the object being built is not yet visible to anyone else.
RuntimeAuthority::RuntimeAuthority(RuntimeAuthority&& other) noexcept {
    std::lock_guard guard(other.lock_);
    manifest_ = std::move(other.manifest_);
    capabilities_ = std::move(other.capabilities_);
    patterns_ = std::move(other.patterns_);
}

RuntimeAuthority& RuntimeAuthority::operator=(RuntimeAuthority&& other) noexcept {
    // Without this check, scoped_lock would take the same lock twice.
    if (this == &other) return *this;
    std::scoped_lock guard(lock_, other.lock_);
    manifest_ = std::move(other.manifest_);
    capabilities_ = std::move(other.capabilities_);
    patterns_ = std::move(other.patterns_);
    return *this;
}

std::expected<void, Error> RuntimeAuthority::add_capability(Capability capability) {
    // All checks run before the lock is taken and before anything is stored, so a rejected
    // capability leaves the authority unchanged.
    for (const auto& reference : capability.permissions) {
        if (expand(manifest_, reference).empty())
            return std::unexpected(
                Error{"capability \"" + capability.identifier + "\" names unknown permission \"" + reference + "\""});
    }
    std::vector<Pattern> patterns;
    for (const auto& pattern : capability.remote_urls) {
        auto parsed = parse_pattern(pattern);
        if (!parsed)
            return std::unexpected(Error{"capability \"" + capability.identifier +
                                         "\" has an unreadable URL pattern \"" + pattern + "\""});
        patterns.push_back(std::move(*parsed));
    }
    std::lock_guard guard(lock_);
    // The two vectors grow together, so patterns_[i] always belongs to capabilities_[i]; resolve
    // indexes both in step.
    capabilities_.push_back(std::move(capability));
    patterns_.push_back(std::move(patterns));
    return {};
}

std::vector<Capability> RuntimeAuthority::capabilities() const {
    std::lock_guard guard(lock_);
    // Returns a copy, so the caller can read it without holding the lock.
    return capabilities_;
}

std::expected<void, Error> RuntimeAuthority::resolve(std::string_view command, const Caller& caller) const {
    // A deny in any applicable capability outweighs allows from all the others. Example: if
    // capability A allows "read" and B denies it, the result is "read not allowed (denied) …".
    bool allowed = false, denied = false;
    {
        std::lock_guard guard(lock_);
        for (std::size_t index = 0; index < capabilities_.size(); ++index) {
            const auto& capability = capabilities_[index];
            const auto& patterns = patterns_[index];
            if (!lists_or_wildcard(capability.windows, caller.window)) continue;
            // Local content is judged only by the local flag, and a remote page only by the
            // patterns.
            bool origin_matches = caller.local
                                      ? capability.local
                                      : std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& pattern) {
                                            return pattern_matches(pattern, caller.page_url);
                                        });
            if (!origin_matches) continue;
            for (const auto& reference : capability.permissions) {
                for (const Permission* permission : expand(manifest_, reference)) {
                    if (contains(permission->commands_deny, command)) denied = true;
                    if (contains(permission->commands_allow, command)) allowed = true;
                }
            }
        }
    }
    // A command that no applicable permission names is refused as well, without the "(denied)"
    // note.
    if (allowed && !denied) return {};
    return std::unexpected(
        Error{std::string(command) + " not allowed" + (denied ? " (denied)" : "") + " for window \"" +
              std::string(caller.window) + "\" at " +
              (caller.local ? std::string("the application's own content") : caller.page_url.origin().serialize())});
}

}  // namespace appshell
