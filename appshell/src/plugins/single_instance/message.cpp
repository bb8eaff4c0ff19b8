// The hand-over message. Launches of different builds may meet here, so the reader trusts
// nothing: every length is checked against what is left before anything is allocated for it.

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "detail.hpp"

namespace appshell::plugins {
namespace {

using single_instance_detail::header_bytes;

// Four bytes: announced_size compares the first three to recognise a hand-over message and the
// fourth as the format version, so a new layout changes only the last byte.
constexpr std::string_view magic{"ASH\x01", 4};

// Writes low byte first, so 0x01020304 becomes 04 03 02 01, the order Reader::u32 reads back; a
// value over 32 bits throws length_error rather than being cut short.
void put_u32(std::string& out, std::size_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a hand-over field is longer than 4 GiB");
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A 4-byte length, then the bytes themselves with no terminator: "ab" becomes 02 00 00 00 'a' 'b'.
void put_text(std::string& out, std::string_view text) {
    put_u32(out, text.size());
    out.append(text);
}

// Consumes a view from the front; every read first checks that enough bytes remain and returns
// false when they do not, and decode_handover gives up on the message at the first false.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}

    bool u8(std::uint8_t& out) {
        if (rest_.empty()) return false;
        out = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (rest_.size() < 4) return false;
        out = 0;
        // Builds the value from the highest byte down, the reverse of put_u32's low-first order.
        for (int i = 3; i >= 0; --i) out = (out << 8) | static_cast<std::uint8_t>(rest_[i]);
        rest_.remove_prefix(4);
        return true;
    }
    bool text(std::string& out) {
        std::uint32_t length = 0;
        // The length is compared with what remains before assign() allocates, so a short message
        // claiming a huge field fails instead of allocating for it.
        if (!u32(length) || length > rest_.size()) return false;
        out.assign(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }
    std::size_t left() const { return rest_.size(); }

private:
    std::string_view rest_;
};

std::unexpected<Error> malformed(const std::string& why) {
    return std::unexpected(Error{"malformed hand-over message: " + why});
}

}  // namespace

std::string encode_handover(const Handover& handover) {
    std::string body;
    put_u32(body, handover.args.size());
    for (const auto& arg : handover.args) put_text(body, arg);
    put_text(body, handover.cwd);
    body.push_back(handover.activation_token ? '\x01' : '\x00');
    if (handover.activation_token) put_text(body, *handover.activation_token);

    // Header: the magic, then the body's size; announced_size adds header_bytes back, so a 10-byte
    // body announces 18.
    std::string message(magic);
    put_u32(message, body.size());
    message += body;
    return message;
}

std::expected<Handover, Error> decode_handover(std::string_view bytes, std::size_t max_bytes) {
    // Refused before any parsing, so an oversized input is never walked through.
    if (bytes.size() > max_bytes)
        return malformed(std::to_string(bytes.size()) + " bytes, more than the " + std::to_string(max_bytes) +
                         " allowed");
    if (bytes.size() < header_bytes) return malformed("shorter than its header");
    auto size = single_instance_detail::announced_size(bytes.substr(0, header_bytes));
    if (!size) return std::unexpected(size.error());
    // The announced size must equal the input's size exactly; the next check rejects trailing
    // bytes.
    if (*size > bytes.size()) return malformed("shorter than the size it announces");
    if (*size < bytes.size()) return malformed("bytes after its end");

    Reader reader(bytes.substr(header_bytes));
    Handover handover;
    std::uint32_t count = 0;
    if (!reader.u32(count)) return malformed("no argument count");
    // Each argument takes at least its 4-byte length, so a count beyond that is a lie; checked
    // before reserving, which would otherwise allocate what the count claims.
    if (count > max_handover_arguments)
        return malformed("more than " + std::to_string(max_handover_arguments) + " arguments");
    // With 12 bytes left, at most 3 arguments fit, each needing at least its 4-byte length.
    if (count > reader.left() / 4) return malformed("more arguments than bytes for them");
    handover.args.resize(count);
    for (auto& arg : handover.args)
        if (!reader.text(arg)) return malformed("an argument runs past the end");
    if (!reader.text(handover.cwd)) return malformed("the working folder runs past the end");
    std::uint8_t has_token = 0;
    if (!reader.u8(has_token)) return malformed("no activation token flag");
    if (has_token > 1) return malformed("an activation token flag that is neither 0 nor 1");
    if (has_token == 1) {
        std::string token;
        if (!reader.text(token)) return malformed("the activation token runs past the end");
        handover.activation_token = std::move(token);
    }
    // Every field has been read, so anything still left makes the message invalid.
    if (reader.left() != 0) return malformed("bytes after its last field");
    return handover;
}

namespace single_instance_detail {

std::expected<std::size_t, Error> announced_size(std::string_view header) {
    if (header.size() != header_bytes) return malformed("shorter than its header");
    if (header.substr(0, 3) != magic.substr(0, 3)) return malformed("not a hand-over message");
    if (header[3] != magic[3]) return malformed("an unknown format version");
    Reader reader(header.substr(magic.size()));
    std::uint32_t rest = 0;
    // Cannot fail here: the header has exactly header_bytes bytes, leaving 4 after the magic;
    // callers compare the result with max_message_bytes.
    reader.u32(rest);
    return header_bytes + static_cast<std::size_t>(rest);
}

}  // namespace single_instance_detail
}  // namespace appshell::plugins
