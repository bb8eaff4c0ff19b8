#include "weburl/url.hpp"

#include <string>

namespace weburl {

std::string Origin::serialize() const {
    if (opaque) return "null";
    std::string result = scheme;
    result += "://";
    result += host;
    if (port) {
        result += ':';
        result += std::to_string(*port);
    }
    return result;
}

bool Origin::operator==(const Origin& other) const {
    return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace weburl
