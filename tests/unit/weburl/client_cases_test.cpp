// What the client relies on: its site URL, its own "velto:" links, and what it does to them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "weburl/weburl.hpp"

namespace {

using weburl::HostType;
using weburl::ParseError;
using weburl::Url;

struct Parsed {
    const char* input;
    const char* href;
    std::optional<std::string> host;
    HostType host_type;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> port_or_default;
    const char* path;
    std::optional<std::string> query;
    bool opaque_path;
};

TEST(ClientUrls, ParseToTheseComponents) {
    const Parsed cases[] = {
        // The site URL: case folded, default port dropped, empty path made "/".
        {"https://Velto.APP:443", "https://velto.app/", "velto.app", HostType::domain, std::nullopt, 443, "/",
         std::nullopt, false},
        {"https://velto.app:8443/x", "https://velto.app:8443/x", "velto.app", HostType::domain, 8443, 8443, "/x",
         std::nullopt, false},
        {"https://velto.app///", "https://velto.app///", "velto.app", HostType::domain, std::nullopt, 443, "///",
         std::nullopt, false},
        {"  https://velto.app/\tdesk\ntop \n", "https://velto.app/desktop", "velto.app", HostType::domain, std::nullopt,
         443, "/desktop", std::nullopt, false},
        {"http://127.1:80/", "http://127.0.0.1/", "127.0.0.1", HostType::ipv4, std::nullopt, 80, "/", std::nullopt,
         false},
        {"http://[0:0::1]:8080/", "http://[::1]:8080/", "[::1]", HostType::ipv6, 8080, 8080, "/", std::nullopt, false},
        // Deep links: a non-special scheme keeps its host as written.
        {"velto://AUTH?token=x", "velto://AUTH?token=x", "AUTH", HostType::opaque, std::nullopt, std::nullopt, "",
         "token=x", false},
        {"velto:auth", "velto:auth", std::nullopt, HostType::none, std::nullopt, std::nullopt, "auth", std::nullopt,
         true},
        {"velto://invite/a%20b/c", "velto://invite/a%20b/c", "invite", HostType::opaque, std::nullopt, std::nullopt,
         "/a%20b/c", std::nullopt, false},
        {"velto://invite/\xC3\xA9", "velto://invite/%C3%A9", "invite", HostType::opaque, std::nullopt, std::nullopt,
         "/%C3%A9", std::nullopt, false},
        {"velto://invite/a/../b/./c", "velto://invite/b/c", "invite", HostType::opaque, std::nullopt, std::nullopt,
         "/b/c", std::nullopt, false},
        {"velto:///x", "velto:///x", "", HostType::empty, std::nullopt, std::nullopt, "/x", std::nullopt, false},
        // Bytes that are no UTF-8 are percent-encoded as they are.
        {"velto://invite/\xFF\xC3?\xE9#\x80", "velto://invite/%FF%C3?%E9#%80", "invite", HostType::opaque, std::nullopt,
         std::nullopt, "/%FF%C3", "%E9", false},
    };
    for (const Parsed& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << weburl::describe(url.error());
        EXPECT_EQ(url->href(), c.href);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->host_type(), c.host_type);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->port_or_default(), c.port_or_default);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->has_opaque_path(), c.opaque_path);
    }
}

TEST(ClientUrls, UserinfoAndFragment) {
    const auto url = Url::parse("https://us%20er:p@ss@velto.app/#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->username(), "us%20er");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->href(), "https://us%20er:p%40ss@velto.app/#top");
}

struct Failing {
    const char* input;
    const char* base;
    ParseError error;
    const char* description;
};

TEST(ClientUrls, FailWithThisError) {
    const Failing cases[] = {
        {"velto.app/desktop-auth", nullptr, ParseError::relative_url_without_base, "relative URL without a base"},
        {"", nullptr, ParseError::relative_url_without_base, "relative URL without a base"},
        {"x", "velto:auth", ParseError::relative_url_against_opaque_path,
         "relative URL against a URL with an opaque path"},
        {"https://", nullptr, ParseError::empty_host, "empty host"},
        {"https://token@/", nullptr, ParseError::empty_host, "empty host"},
        {"velto://:1/", nullptr, ParseError::empty_host, "empty host"},
        {"https://velto.app:65536/", nullptr, ParseError::invalid_port, "invalid port number"},
        {"https://velto.app:44x/", nullptr, ParseError::invalid_port, "invalid port number"},
        {"https://1.2.3.256/", nullptr, ParseError::invalid_ipv4, "invalid IPv4 address"},
        {"https://velto.09/", nullptr, ParseError::invalid_ipv4, "invalid IPv4 address"},
        {"https://[::1/", nullptr, ParseError::invalid_ipv6, "invalid IPv6 address"},
        {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, ParseError::invalid_ipv6, "invalid IPv6 address"},
        {"https://velto app/", nullptr, ParseError::invalid_domain_character, "invalid domain character"},
        {"https://velto%25app/", nullptr, ParseError::invalid_domain_character, "invalid domain character"},
        {"velto://in vite/", nullptr, ParseError::invalid_host_character, "invalid host character"},
        {"https://\xFF.app/", nullptr, ParseError::invalid_international_domain, "invalid international domain name"},
        {"https://a\xE2\x80\x8D.app/", nullptr, ParseError::invalid_international_domain,
         "invalid international domain name"},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.input);
        std::optional<Url> base;
        if (c.base != nullptr) base = *Url::parse(c.base);
        const auto url = Url::parse(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(url.has_value()) << url->href();
        EXPECT_EQ(url.error(), c.error);
        EXPECT_EQ(weburl::describe(url.error()), c.description);
    }
}

TEST(ClientUrls, JoinKeepsAuthorityOfTheBase) {
    const auto base = Url::parse("https://user@site:8443/x?q#f");
    ASSERT_TRUE(base.has_value());
    const struct {
        const char* reference;
        const char* href;
    } cases[] = {
        {"/desktop-auth", "https://user@site:8443/desktop-auth"},
        {"desktop-auth", "https://user@site:8443/desktop-auth"},
        {"?q2", "https://user@site:8443/x?q2"},
        {"#g", "https://user@site:8443/x?q#g"},
        {"", "https://user@site:8443/x?q"},
        {"//velto.app/y", "https://velto.app/y"},
        {"velto://invite", "velto://invite"},
    };
    for (const auto& c : cases) {
        const auto joined = base->join(c.reference);
        ASSERT_TRUE(joined.has_value()) << c.reference;
        EXPECT_EQ(joined->href(), c.href) << c.reference;
    }
}

TEST(ClientUrls, AppendPair) {
    const struct {
        const char* url;
        const char* key;
        const char* value;
        const char* href;
        const char* query;
    } cases[] = {
        {"https://s/desktop-auth?provider=x#frag", "state", "abc", "https://s/desktop-auth?provider=x&state=abc#frag",
         "provider=x&state=abc"},
        {"https://s/desktop-auth", "state", "abc", "https://s/desktop-auth?state=abc", "state=abc"},
        {"https://s/p?", "state", "abc", "https://s/p?state=abc", "state=abc"},
        {"https://s/p#f", "state", "abc", "https://s/p?state=abc#f", "state=abc"},
        {"velto:auth", "re turn", "a&b=c/\xC3\xA9", "velto:auth?re+turn=a%26b%3Dc%2F%C3%A9",
         "re+turn=a%26b%3Dc%2F%C3%A9"},
    };
    for (const auto& c : cases) {
        auto url = *Url::parse(c.url);
        url.append_pair(c.key, c.value);
        EXPECT_EQ(url.href(), c.href);
        EXPECT_EQ(url.query(), c.query);
        EXPECT_EQ(weburl::query_value(*url.query(), c.key), c.value) << c.url;
        // What append_pair makes is what the parser would make of it.
        EXPECT_EQ(Url::parse(url.href())->href(), url.href());
    }
    auto url = *Url::parse("https://s/p#f");
    url.append_pair("a", "1");
    url.append_pair("b", "2");
    EXPECT_EQ(url.href(), "https://s/p?a=1&b=2#f");
    EXPECT_EQ(url.fragment(), "f");
}

TEST(ClientUrls, DefaultPort) {
    EXPECT_EQ(weburl::default_port("http"), 80);
    EXPECT_EQ(weburl::default_port("ws"), 80);
    EXPECT_EQ(weburl::default_port("https"), 443);
    EXPECT_EQ(weburl::default_port("wss"), 443);
    EXPECT_EQ(weburl::default_port("ftp"), 21);
    EXPECT_EQ(weburl::default_port("file"), std::nullopt);
    EXPECT_EQ(weburl::default_port("velto"), std::nullopt);
}

}  // namespace
