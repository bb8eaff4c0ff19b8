// Any bytes as a hand-over message: the reader accepts exactly the messages the writer makes,
// and what it accepts is written back to the very same bytes; any hand-over survives a round trip.
//
// Run: fuzz_handover -max_total_time=60 CORPUS_DIR tests/fuzz/appshell/single_instance/corpus

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "appshell/plugins/single_instance.hpp"

namespace {

using appshell::plugins::decode_handover;
using appshell::plugins::encode_handover;
using appshell::plugins::Handover;
using appshell::plugins::max_handover_arguments;

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

// A hand-over cut from the input at its line breaks, so that the writer meets arbitrary strings too.
Handover handover_cut_from(std::string_view input) {
    Handover handover;
    std::size_t start = 0;
    while (start <= input.size() && handover.args.size() < 64) {
        auto end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        handover.args.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    if (!handover.args.empty()) {
        handover.cwd = std::move(handover.args.back());
        handover.args.pop_back();
    }
    if (!input.empty() && (input[0] & 1)) handover.activation_token = std::string(input.substr(0, input.size() / 2));
    return handover;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto decoded = decode_handover(input)) {
        if (decoded->args.size() > max_handover_arguments) fail("accepted more arguments than allowed", input);
        if (encode_handover(*decoded) != input) fail("an accepted message is not what the writer makes of it", input);
        if (size > 0 && decode_handover(input, size - 1)) fail("accepted a message over the size limit", input);
        if (decode_handover(std::string(input) + '\0')) fail("accepted a trailing byte", input);
    }

    Handover made = handover_cut_from(input);
    auto again = decode_handover(encode_handover(made), SIZE_MAX);
    if (!again) fail("rejected a message the writer made", input);
    if (*again != made) fail("a written message reads back different", input);
    return 0;
}
