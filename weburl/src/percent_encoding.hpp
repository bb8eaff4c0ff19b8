#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace weburl::detail {

// A percent-encode set, as a set of bytes. Every set of the URL Standard contains all code
// points above U+007E, hence every byte of a multi-byte UTF-8 sequence: encoding byte by byte
// gives the Standard's UTF-8 percent-encoding, and gives raw bytes of invalid UTF-8 as %XX.
class EncodeSet {
public:
    constexpr bool contains(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }
    constexpr bool contains(char c) const { return contains(static_cast<unsigned char>(c)); }

    constexpr EncodeSet with(std::string_view code_points) const {
        EncodeSet result = *this;
        for (char c : code_points) result.add(static_cast<unsigned char>(c));
        return result;
    }
    constexpr EncodeSet with_range(unsigned char first, unsigned char last) const {
        EncodeSet result = *this;
        for (unsigned byte = first; byte <= last; ++byte) result.add(static_cast<unsigned char>(byte));
        return result;
    }

private:
    constexpr void add(unsigned char byte) { bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
    std::array<std::uint64_t, 4> bits_{};
};

// "C0 controls and all code points greater than U+007E (~)."
inline constexpr EncodeSet c0_control_set = EncodeSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
inline constexpr EncodeSet fragment_set = c0_control_set.with(" \"<>`");
inline constexpr EncodeSet query_set = c0_control_set.with(" \"#<>");
inline constexpr EncodeSet special_query_set = query_set.with("'");
inline constexpr EncodeSet path_set = query_set.with("?^`{}");
inline constexpr EncodeSet userinfo_set = path_set.with("/:;=@[\\]|");
inline constexpr EncodeSet component_set = userinfo_set.with("$%&+,");
inline constexpr EncodeSet form_urlencoded_set = component_set.with("!'()~");

// Appends "%XX" (upper case hex) for `byte`.
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// Appends `input` with every byte in `set` percent-encoded.
void append_percent_encoded(std::string& out, std::string_view input, const EncodeSet& set);

// True when `input` starts with a percent-encoded byte ("%" and two ASCII hex digits).
bool starts_with_percent_encoded_byte(std::string_view input);

// Appends the percent-decoding of `input` (a '%' not followed by two hex digits stays).
void append_percent_decoded(std::string& out, std::string_view input);

}  // namespace weburl::detail
