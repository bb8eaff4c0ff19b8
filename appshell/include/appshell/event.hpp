#pragma once
#include <cstdint>
#include <string>

namespace appshell {

using EventId = std::uint32_t;

// One emission of an event: the listener's registration number and the payload (a JSON text).
struct Event {
    EventId id = 0;
    std::string payload;
};

}  // namespace appshell
