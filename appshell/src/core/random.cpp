/*
 * Draws bytes from getentropy and writes them as lowercase hex, two digits per byte.
 */
#include "appshell/random.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace appshell {

int system_random(void* buffer, std::size_t length) { return getentropy(buffer, length) == 0 ? 0 : errno; }

std::expected<std::string, Error> random_hex(std::size_t bytes, const RandomSource& source) {
    // getentropy takes at most 256 bytes per call, so 600 bytes are drawn as 256, 256 and 88.
    constexpr std::size_t most_per_call = 256;
    std::string raw(bytes, '\0');
    for (std::size_t done = 0; done < bytes;) {
        std::size_t chunk = std::min(most_per_call, bytes - done);
        if (int failure = source(raw.data() + done, chunk); failure != 0)
            return std::unexpected(Error{std::strerror(failure)});
        done += chunk;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char byte : raw) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

}  // namespace appshell
