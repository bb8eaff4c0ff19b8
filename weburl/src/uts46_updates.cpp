/*
 * Rewrites well-formed UTF-8 by swapping each code point found in a sorted compile-time table for
 * its mapping, while unchanged runs between matches are copied in bulk. decode_at reads one
 * sequence at a time, find_update binary-searches the table, and apply_uts46_updates joins them,
 * writing to out only once a match appears.
 */
#include "uts46_updates.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace weburl::detail {
namespace {

struct Update {
    char32_t code_point;
    std::string_view mapping;  // empty: ignored
};

constexpr Update updates[] = {
#include "uts46_updates_table.inc"
};

// find_update's lower_bound depends on this ordering.
static_assert(std::is_sorted(std::begin(updates), std::end(updates),
                             [](const Update& a, const Update& b) { return a.code_point < b.code_point; }));

const Update* find_update(char32_t code_point) {
    // Quick exit for code points below the first entry.
    if (code_point < updates[0].code_point) return nullptr;
    const auto it = std::lower_bound(std::begin(updates), std::end(updates), code_point,
                                     [](const Update& u, char32_t c) { return u.code_point < c; });
    return it != std::end(updates) && it->code_point == code_point ? it : nullptr;
}

// The code point of the well-formed sequence with lead byte at `i`, and its length.
char32_t decode_at(std::string_view utf8, std::size_t i, std::size_t* length) {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i + k])); };
    const char32_t lead = byte(0);
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    // Lead bytes 0xC0–0xDF open two-byte sequences; input must be well-formed.
    if (lead < 0xE0) {
        *length = 2;
        return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
    }
    if (lead < 0xF0) {
        *length = 3;
        return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    }
    *length = 4;
    return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

}  // namespace

bool apply_uts46_updates(std::string& out, std::string_view domain) {
    bool changed = false;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < domain.size();) {
        std::size_t length = 1;
        const char32_t code_point = decode_at(domain, i, &length);
        const Update* update = find_update(code_point);
        if (update != nullptr) {
            // Reserving on the first match leaves out untouched when nothing maps.
            if (!changed) out.reserve(out.size() + domain.size());
            changed = true;
            out.append(domain.data() + run_start, i - run_start);
            // An empty mapping drops the code point.
            out.append(update->mapping);
            // For "aXb" with a three-byte match X at i=1: appends "a", then X's mapping, and sets
            // run_start=4; "b" is copied after the loop.
            run_start = i + length;
        }
        i += length;
    }
    if (changed) out.append(domain.data() + run_start, domain.size() - run_start);
    return changed;
}

}  // namespace weburl::detail
