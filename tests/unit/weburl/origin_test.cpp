/*
 * Checks how a parsed URL's origin serializes and compares. A table pairs inputs with expected
 * serializations: the default port is dropped, the host is lower-cased, blob takes the origin of
 * an inner http(s) URL, and other schemes give "null". Equality cases follow, ending with an
 * opaque origin that is unequal to itself.
 */
#include <gtest/gtest.h>

#include "weburl/weburl.hpp"

namespace {

using weburl::Url;

// Dereferences the parse result without checking it, so every input given here must parse.
weburl::Origin origin_of(const char* input) { return Url::parse(input)->origin(); }

TEST(Origin, Serialization) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://Velto.app:443/x?y#z", "https://velto.app"},
        {"https://velto.app:8443/", "https://velto.app:8443"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"wss://velto.app/socket", "wss://velto.app"},
        {"ftp://velto.app/", "ftp://velto.app"},
        {"blob:https://velto.app/7c1c-uuid", "https://velto.app"},
        {"blob:ftp://velto.app/", "null"},
        {"blob:velto", "null"},
        {"file:///home/x", "null"},
        {"velto://auth", "null"},
        {"velto:auth", "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.url).serialize(), c.origin) << c.url;
}

TEST(Origin, SameOrigin) {
    EXPECT_EQ(origin_of("https://velto.app/a"), origin_of("https://VELTO.app:443/b"));
    EXPECT_EQ(origin_of("blob:https://velto.app/uuid"), origin_of("https://velto.app/"));
    EXPECT_NE(origin_of("https://velto.app/"), origin_of("http://velto.app/"));
    EXPECT_NE(origin_of("https://velto.app/"), origin_of("https://velto.app:8443/"));
    EXPECT_NE(origin_of("https://velto.app/"), origin_of("https://www.velto.app/"));
    // "These URLs cannot be same origin with themselves."
    const auto opaque = origin_of("velto://auth");
    EXPECT_TRUE(opaque.opaque);
    // Origin::operator== treats an opaque origin as equal to nothing, so even a copy of the same
    // value compares unequal.
    EXPECT_NE(opaque, opaque);
}

}  // namespace
