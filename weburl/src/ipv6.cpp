/*
 * Parses and serializes IPv6 addresses as eight 16-bit pieces. parse_ipv6 walks the text with a
 * pointer, fills pieces from the left and records the piece index where "::" stood. After the
 * walk, the pieces written after that index are moved to the end of the array, leaving zeros in
 * the gap. append_ipv6 writes the pieces as lower-case hex without leading zeros and uses
 * compressed_index to choose the zero run written as "::".
 */
#include "ipv6.hpp"

#include <cstddef>
#include <utility>

#include "ascii.hpp"

namespace weburl::detail {

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    // Zero-initialized, so the pieces that "::" stands for stay 0.
    Ipv6Address address{};
    std::size_t index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const std::size_t size = input.size();
    const auto eof = [&] { return pointer >= size; };

    // A leading ':' must be part of "::", so ":1::" fails.
    if (size > 0 && input[0] == ':') {
        if (size < 2 || input[1] != ':') return std::nullopt;
        pointer += 2;
        compress = ++index;
    }
    while (!eof()) {
        if (index == 8) return std::nullopt;
        if (input[pointer] == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            // Moving index past one piece makes "::" stand for at least one zero piece, so
            // "1:2:3:4:5:6:7::8" reaches the nine-piece check and fails.
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // A piece holds at most four hex digits. A fifth digit is neither ':' nor '.', so it fails
        // below.
        while (length < 4 && !eof() && is_ascii_hex_digit(input[pointer])) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }
        if (!eof() && input[pointer] == '.') {
            // An IPv4 address in the last two 16-bit numbers, e.g. "::ffff:192.0.2.1".
            if (length == 0) return std::nullopt;
            // The digits just read are rewound and read again as decimal IPv4.
            pointer -= length;
            // The embedded IPv4 address fills two pieces, so it can start at index 6 at the
            // latest.
            if (index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_part;
                if (numbers_seen > 0) {
                    if (input[pointer] == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (eof() || !is_ascii_digit(input[pointer])) return std::nullopt;
                while (!eof() && is_ascii_digit(input[pointer])) {
                    const auto number = static_cast<unsigned>(input[pointer] - '0');
                    if (!ipv4_part) {
                        ipv4_part = number;
                    } else if (*ipv4_part == 0) {
                        // "0" alone is a valid number, but "01" fails.
                        return std::nullopt;  // a leading zero
                    } else {
                        *ipv4_part = *ipv4_part * 10 + number;
                    }
                    if (*ipv4_part > 255) return std::nullopt;
                    ++pointer;
                }
                // Each number shifts into the current piece, so "192.0" gives 0xc000.
                address[index] = static_cast<std::uint16_t>(address[index] * 0x100 + *ipv4_part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++index;
            }
            // The IPv4 address must have exactly four numbers and end the input. The break skips
            // the piece write below.
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!eof() && input[pointer] == ':') {
            ++pointer;
            // A trailing single ':' fails, while "1::" ends through the compression branch above.
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        address[index] = static_cast<std::uint16_t>(value);
        ++index;
    }
    if (compress) {
        // For "1::2", index is 3 and compress is 2, giving one swap: address[7] takes 2, so the
        // address is 1:0:0:0:0:0:0:2.
        std::size_t swaps = index - *compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(address[index], address[*compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        // Without "::", exactly eight pieces are required.
        return std::nullopt;
    }
    return address;
}

namespace {

// "Find the IPv6 address compressed piece index": the start of the first longest run of zeros,
// if that run is longer than one.
std::optional<std::size_t> compressed_index(const Ipv6Address& address) {
    std::optional<std::size_t> longest_index;
    // Starting at 1 means a lone zero piece is never compressed.
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (address[i] != 0) {
            // The comparison is strict, so the first of several equally long runs wins.
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
        } else {
            if (!found_index) found_index = i;
            ++found_size;
        }
    }
    // A run that reaches the last piece is only checked here, after the loop.
    if (found_size > longest_size) return found_index;
    return longest_index;
}

}  // namespace

void append_ipv6(std::string& out, const Ipv6Address& address) {
    static constexpr char digits[] = "0123456789abcdef";
    const auto compress = compressed_index(address);
    bool ignore0 = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // After "::" has been written, the rest of the compressed run is skipped, so
        // [1,0,0,0,0,0,0,2] prints "1::2".
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // At index 0 no earlier piece has written a ':', so both colons are written here.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const unsigned value = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (value >> shift) & 0xF;
            // Leading zero digits are skipped, but the last digit is always written, so 0 prints
            // as "0" and 0x00ab as "ab".
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            out += digits[digit];
        }
        if (i != 7) out += ':';
    }
}

}  // namespace weburl::detail
