#pragma once
// Random bytes from the operating system, as lower-case hexadecimal text.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "appshell/error.hpp"

namespace appshell {

// Fills a buffer of at most 256 bytes; 0 on success, else an errno value.
using RandomSource = std::function<int(void* buffer, std::size_t length)>;

// The operating system's random source (getentropy).
int system_random(void* buffer, std::size_t length);

// `bytes` bytes drawn from `source`, each in the order drawn as two digits, the upper four bits
// first. A failing call is not retried, not even an interrupted one: bytes from a faltering source
// are not ones to trust. The error carries the source's own message.
std::expected<std::string, Error> random_hex(std::size_t bytes, const RandomSource& source = system_random);

}  // namespace appshell
