/*
 * Validates UTF-8 and decodes it with replacement; both rely on sequence_length, which checks one
 * multi-byte sequence against the well-formed byte ranges. ASCII bytes are skipped before that
 * call. Decoding copies unchanged runs in one append and writes one U+FFFD for each maximal
 * ill-formed subpart.
 */
#include "utf8.hpp"

#include <cstddef>

namespace weburl::detail {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 when the bytes there are ill-formed; then
// `*subpart` is the length of the maximal ill-formed subpart to replace by one U+FFFD.
std::size_t sequence_length(std::string_view bytes, std::size_t i, std::size_t* subpart) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    *subpart = 1;
    if (lead < 0x80) return 1;
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // Narrowed second-byte ranges reject overlong forms (E0, F0), surrogates (ED) and values
        // above U+10FFFF (F4). For example, ED A0 80 fails at the second byte with a subpart of 1.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence; the subpart stays 1.
        return 0;
    }
    for (std::size_t seen = 1; seen <= needed; ++seen) {
        // When the input runs out after a valid prefix, that whole prefix is one subpart: "E2 82"
        // at the end of the input gives a subpart of 2.
        if (i + seen >= bytes.size()) {
            *subpart = seen;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[i + seen]);
        if (byte < lower || byte > upper) {
            *subpart = seen;
            return 0;
        }
        // Only the byte right after the lead has a narrowed range; the bytes after it are plain
        // continuation bytes.
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(bytes, i, &subpart);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void append_utf8_decoded(std::string& out, std::string_view bytes) {
    std::size_t run_start = 0;
    std::size_t subpart = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(bytes, i, &subpart);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(bytes.data() + run_start, i - run_start);
        out.append(replacement_character);
        // Decoding resumes at the byte that broke the sequence, since it may start a new one: "E2
        // 41" gives U+FFFD and then 'A'.
        i += subpart;
        run_start = i;
    }
    out.append(bytes.data() + run_start, bytes.size() - run_start);
}

}  // namespace weburl::detail
