/*
 * Looks up an embedded asset by its path and inflates its Brotli-compressed bytes into a string.
 * It also picks a MIME type from the path's last extension. Decompression streams through a fixed
 * 16 KiB stack buffer, so the output is built by repeated appends rather than from a size known in
 * advance.
 */
#include "appshell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace appshell {

std::optional<std::string> load_asset(const EmbeddedAssets& set, std::string_view path) {
    auto found = set.assets.find(path);
    if (found == set.assets.end()) return std::nullopt;
    const Asset& asset = found->second;

    // The unique_ptr frees the decoder on every return path, including the failure returns below.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    std::array<std::uint8_t, 16384> buffer;
    const std::uint8_t* next_in = asset.data;
    std::size_t available_in = asset.size;
    for (;;) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                    nullptr);
        // The bytes written are the buffer size less the space left, e.g. 16384 - 1000 = 15384.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        // A full buffer only means more output is pending, so the loop hands the decoder an empty
        // buffer again with the same input cursor.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // A truncated or damaged stream: serve nothing rather than half a page.
        return std::nullopt;
    }
}

std::string mime_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    // Only the text after the last dot counts, and the match is case-sensitive. So "a.tar.gz"
    // gives "gz", "INDEX.HTML" falls through to octet-stream, and a path with no dot has an empty
    // extension.
    auto ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "json") return "application/json";
    if (ext == "wasm") return "application/wasm";
    return "application/octet-stream";
}

}  // namespace appshell
