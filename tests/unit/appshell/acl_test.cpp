#include <gtest/gtest.h>

#include <appshell/acl.hpp>
#include <weburl/url.hpp>

namespace appshell {
namespace {

// The second list of each permission holds the commands it allows and the third those it denies,
// as the deny test relies on; "both" names two permissions.
PermissionManifest manifest() {
    PermissionManifest m;
    m.permissions["allow-ping"] = {"allow-ping", {"ping"}, {}};
    m.permissions["deny-ping"] = {"deny-ping", {}, {"ping"}};
    m.permissions["allow-pong"] = {"allow-pong", {"pong"}, {}};
    m.permission_sets["both"] = {"both", {"allow-ping", "allow-pong"}};
    return m;
}

RuntimeAuthority authority_with(std::vector<std::string> permissions) {
    RuntimeAuthority authority(manifest());
    Capability capability{"site", true, {"https://site.example/*"}, {"main"}, std::move(permissions)};
    // A refused capability records a test failure here but still returns the authority.
    EXPECT_TRUE(authority.add_capability(capability));
    return authority;
}

// True only when resolve yields a grant; a page that does not parse also records a failure.
bool allowed(const RuntimeAuthority& authority, std::string_view command, std::string_view window, const char* page,
             bool local = false) {
    auto url = weburl::Url::parse(page);
    EXPECT_TRUE(url) << page;
    return authority.resolve(command, Caller{window, *url, local}).has_value();
}

TEST(Acl, remote_patterns_match_parsed_parts_not_text) {
    auto authority = authority_with({"allow-ping"});
    struct Case {
        const char* page;
        bool admitted;
    };
    // The host matches regardless of case and an explicit 443 counts as no port;
    // "site.example@evil" has host evil, and neither another port, scheme or subdomain nor the
    // text in a path is admitted.
    for (auto [page, admitted] :
         {Case{"https://site.example/", true}, Case{"https://site.example/a/b?c#d", true},
          Case{"https://site.example:443/x", true}, Case{"https://SITE.example/x", true},
          Case{"https://site.example.evil/", false}, Case{"https://site.example@evil/", false},
          Case{"https://site.example:8443/", false}, Case{"http://site.example/", false},
          Case{"https://evil/https://site.example/", false}, Case{"https://sub.site.example/", false}}) {
        EXPECT_EQ(allowed(authority, "ping", "main", page), admitted) << page;
    }
}

TEST(Acl, window_local_pages_and_commands_must_all_match) {
    auto authority = authority_with({"allow-ping"});
    // Admitted with local set, although its URL matches no remote pattern of the capability.
    EXPECT_TRUE(allowed(authority, "ping", "main", "appshell://app.invalid/index.html", true));
    EXPECT_FALSE(allowed(authority, "ping", "other", "https://site.example/"));
    EXPECT_FALSE(allowed(authority, "pong", "main", "https://site.example/"));
    // What once addressed a plugin is an application command like any other, and none is granted.
    EXPECT_FALSE(allowed(authority, "plugin:notification|notify", "main", "https://site.example/"));
}

// "both" expands to allow-pong; when the same command is both allowed and denied, the deny
// decides.
TEST(Acl, sets_expand_and_a_deny_wins) {
    EXPECT_TRUE(allowed(authority_with({"both"}), "pong", "main", "https://site.example/"));
    EXPECT_FALSE(allowed(authority_with({"allow-ping", "deny-ping"}), "ping", "main", "https://site.example/"));
}

// Refused: a permission the manifest lacks, a prefixed name it lacks, and a pattern that is no
// URL; none of them is kept.
TEST(Acl, unreadable_capabilities_are_refused) {
    RuntimeAuthority authority(manifest());
    EXPECT_FALSE(authority.add_capability({"a", true, {}, {"main"}, {"allow-nothing"}}));
    EXPECT_FALSE(authority.add_capability({"b", true, {}, {"main"}, {"plug:allow-ping"}}));
    EXPECT_FALSE(authority.add_capability({"c", true, {"not a url/*"}, {"main"}, {"allow-ping"}}));
    EXPECT_TRUE(authority.capabilities().empty());
}

TEST(Acl, nothing_is_granted_without_a_capability) {
    RuntimeAuthority authority(manifest());
    // Even a local page in "main" gets nothing from an authority with no capability.
    auto url = *weburl::Url::parse("appshell://app.invalid/index.html");
    EXPECT_FALSE(authority.resolve("ping", Caller{"main", url, true}));
}

}  // namespace
}  // namespace appshell
