// The start page is only ever seen after a trip through the Brotli encoder at build time
// and the decoder at run time; this makes sure the trip gives back the very bytes we wrote.
//
//   start_page_roundtrip PATH/TO/index.html SITE-BASE
//
// The page given is the one the build embedded (shell/index.html with the build's site filled
// in); SITE-BASE is that site as the page writes it, its fallback when the program sets none.

#include "velto_start_page.hpp"

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace assets = velto_desktop::assets;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: start_page_roundtrip PATH/TO/index.html SITE-BASE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open '%s'\n", argv[1]);
        return 2;
    }
    std::string const expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    int failed = 0;
    int passed = 0;
    const auto check = [&](bool ok, std::string_view what) {
        std::printf("%s: %.*s\n", ok ? "ok" : "FAILED", static_cast<int>(what.size()), what.data());
        ++(ok ? passed : failed);
        return ok;
    };

    // One byte more than promised, so a stream that decodes to too much is caught too.
    std::string decoded(assets::index_html_br_original_size + 1, '\0');
    std::size_t decoded_size = decoded.size();
    const auto result = BrotliDecoderDecompress(assets::index_html_br_size, assets::index_html_br, &decoded_size,
                                                reinterpret_cast<std::uint8_t*>(decoded.data()));
    check(result == BROTLI_DECODER_RESULT_SUCCESS, "the embedded stream decodes");
    decoded.resize(decoded_size);
    check(decoded.size() == assets::index_html_br_original_size, "it decodes to the recorded original size");
    check(assets::index_html_br_size < decoded.size(), "the stream is smaller than the page");
    check(decoded == expected, "it equals the configured shell/index.html byte for byte");
    std::string const fallback = std::string("window.__VELTO_URL__ || \"") + argv[2] + "\";";
    check(decoded.find(fallback) != std::string::npos, "its fallback origin is the build's site: " + fallback);
    check(decoded.find('@') == std::string::npos, "nothing is left unfilled");
    check(decoded.find("AbortSignal.timeout(15000)") != std::string::npos, "a probe gives up after 15 s");
    for (std::string_view const text :
         {"Opening Velto\u2026", "Can\u2019t reach Velto", "We\u2019ll keep trying.", "Try again"}) {
        check(decoded.find(text) != std::string::npos, std::string("the page says \"") + std::string(text) + '"');
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
