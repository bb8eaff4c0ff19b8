// Any bytes: parse alone and against a fixed base, check what the Standard promises of the
// result, and read the bytes as a query.
//
// Run: fuzz_weburl -max_total_time=60 CORPUS_DIR tests/fuzz/weburl/corpus

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "weburl/weburl.hpp"

namespace {

using weburl::Url;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "%s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()), input.data(),
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The components put back together must be the serialization.
std::string reassemble(const Url& url) {
    std::string href(url.scheme());
    href += ':';
    if (const auto host = url.host()) {
        href += "//";
        if (!url.username().empty() || !url.password().empty()) {
            href += url.username();
            if (!url.password().empty()) {
                href += ':';
                href += url.password();
            }
            href += '@';
        }
        href += *host;
        if (url.port()) href += ':' + std::to_string(*url.port());
    } else if (!url.has_opaque_path() && url.path().starts_with("//")) {
        href += "/.";
    }
    href += url.path();
    if (url.query()) href += '?' + std::string(*url.query());
    if (url.fragment()) href += '#' + std::string(*url.fragment());
    return href;
}

void check(const Url& url, std::string_view input) {
    const std::string& href = url.href();
    for (char c : href) {
        if (static_cast<unsigned char>(c) >= 0x80) fail("href is not ASCII", input, href);
    }
    if (reassemble(url) != href) fail("components do not make the href", input, href);
    if (url.is_special() && url.has_opaque_path()) fail("special URL with an opaque path", input, href);
    // Idempotence: the serialization parses to itself.
    const auto again = Url::parse(href);
    if (!again) fail("href does not parse", input, href);
    if (again->href() != href) fail("href parses to another href", input, again->href());
    (void)url.origin().serialize();
    (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const Url base = *Url::parse("https://velto.app/x/y?q#f");

    const auto alone = Url::parse(input);
    if (alone) {
        check(*alone, input);
        // The parsed URL as a base, for the states that copy from the base.
        for (const char* reference : {"..", "?q", "#f", "a", "//h/p", "/"}) {
            if (const auto joined = alone->join(reference)) check(*joined, input);
        }
        Url with_pair = *alone;
        with_pair.append_pair(input, "v");
        check(with_pair, input);
    }
    if (const auto relative = Url::parse(input, &base)) check(*relative, input);

    (void)weburl::parse_form_urlencoded(input);
    (void)weburl::query_value(input, "state");
    return 0;
}
