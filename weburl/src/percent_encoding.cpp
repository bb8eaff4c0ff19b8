/*
 * Percent-encodes and percent-decodes bytes by appending to a caller's string. Both loops look
 * only for the bytes that need work and copy the unchanged runs between them in single appends.
 * Decoding uses starts_with_percent_encoded_byte to decide whether a '%' begins an escape.
 */
#include "percent_encoding.hpp"

#include "ascii.hpp"

namespace weburl::detail {

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // The high nibble picks the first hex digit and the low nibble the second, so byte 0xE9 gives
    // "%E9" and byte 0x0A gives "%0A".
    const char encoded[3] = {'%', digits[byte >> 4], digits[byte & 0xF]};
    out.append(encoded, 3);
}

void append_percent_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
    // Copy runs that need no encoding in one go: most URL text is such a run.
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (!set.contains(byte)) continue;
        out.append(input.data() + run_start, i - run_start);
        append_percent_encoded_byte(out, byte);
        run_start = i + 1;
    }
    out.append(input.data() + run_start, input.size() - run_start);
}

bool starts_with_percent_encoded_byte(std::string_view input) {
    return input.size() >= 3 && input[0] == '%' && is_ascii_hex_digit(input[1]) && is_ascii_hex_digit(input[2]);
}

void append_percent_decoded(std::string& out, std::string_view input) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it, as in "%G1" or a trailing "%", stays part of the
        // run and is copied unchanged.
        if (input[i] != '%' || !starts_with_percent_encoded_byte(input.substr(i))) continue;
        out.append(input.data() + run_start, i - run_start);
        out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
        // Together with the loop's increment, this skips both hex digits, so the run restarts just
        // after the escape.
        i += 2;
        run_start = i + 1;
    }
    out.append(input.data() + run_start, input.size() - run_start);
}

}  // namespace weburl::detail
