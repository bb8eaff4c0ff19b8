#pragma once
// The program's embedded content, served to the web view under the layer's own origin.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace appshell {

// The scheme and host under which embedded content is served: "appshell://app.invalid/<path>".
// The scheme is registered as secure, so the page's local storage and secure-context APIs work.
inline constexpr std::string_view asset_scheme = "appshell";
// The host is a reserved name that no network host can have, because the window lets every URL with
// this host load whatever its scheme.
inline constexpr std::string_view asset_host = "app.invalid";

// One asset: a Brotli stream (RFC 7932) in the program's constant data, not copied.
struct Asset {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The fixed table of embedded content. Keys are absolute paths such as "/index.html"; what is
// served for one is typed by its extension (mime_type_for).
struct EmbeddedAssets {
    std::map<std::string, Asset, std::less<>> assets;
};

// The decoded bytes of the asset at `path`, or none when there is no such asset or its stream
// does not decode. Decodes anew on every call; any thread.
std::optional<std::string> load_asset(const EmbeddedAssets& set, std::string_view path);

// The MIME type the layer serves for `path`, from its extension.
std::string mime_type_for(std::string_view path);

}  // namespace appshell
