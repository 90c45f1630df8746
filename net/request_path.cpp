/*
 * Encodes a path in one pass over its bytes, copying those a URI may hold and writing the others
 * as escapes, after refusing a path that could break the request line.
 */
#include "net/request_path.h"

#include <cstring>

namespace {

// ASCII only, whatever the locale says.
bool isHexDigit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool isKeptAsItIs(char byte) {
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    // strchr also finds the string's own terminator, so NUL has to be ruled out first.
    return alphanumeric || (byte != '\0' && std::strchr("-._~!$&'()*+,;=:@/?", byte) != nullptr);
}

bool startsAnEscape(const std::string& path, std::size_t at) {
    // A "%" without two hex digits after it is ordinary text: "%4" at the end goes out as "%254".
    return path[at] == '%' && at + 2 < path.size() && isHexDigit(path[at + 1]) && isHexDigit(path[at + 2]);
}

}  // namespace

RequestPath encodeRequestPath(const std::string& path) {
    // The length of 3 is needed to get the NUL into the set; without it the literal would end
    // there.
    if (path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return {platform::failure("the package path holds a line end or NUL byte"), ""};
    }
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (std::size_t at = 0; at < path.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(path[at]);
        if (isKeptAsItIs(path[at]) || startsAnEscape(path, at)) {
            encoded += path[at];
        } else {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0xf];
        }
    }
    return {platform::success(), encoded};
}
