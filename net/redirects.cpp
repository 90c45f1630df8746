/*
 * Turns the text of a redirect into a RequestTarget, or into nothing when it does not read.
 * resolveLocation sends absolute and "//" forms to parseAbsoluteUrl and builds the other forms on
 * a copy of the current target. Both ways end in setPath, which takes out dot segments before
 * encoding, so a target's path comes out in one form however the Location was written.
 */
#include "net/redirects.h"

#include "net/http_request.h"
#include "net/request_path.h"

#include <cstdlib>
#include <vector>

namespace {

// A control byte would end or cut the request line the path goes into (a space is encoded).
bool holdsUnsafeByte(const std::string& text) {
    for (char byte : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes
        // without this cast.
        const unsigned char value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7f) return true;
    }
    return false;
}

bool isHostByte(char byte) {
    // Capitals are missing because readAuthority lowers the host before it tests it. "@" and "["
    // fail here, which is what turns away user names and IPv6 literals.
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_';
}

std::string withoutFragment(const std::string& text) {
    return text.substr(0, text.find('#'));
}

// Reads "host[:port]" into target; false when it is not that.
bool readAuthority(const std::string& authority, RequestTarget& target) {
    const std::size_t colon = authority.find(':');
    target.host = toLower(authority.substr(0, colon));
    if (target.host.empty()) return false;
    for (char byte : target.host) {
        if (!isHostByte(byte)) return false;
    }
    target.port = schemePort(target.tls);
    // A colon with nothing after it, as in "host:", means the scheme's own port.
    if (colon == std::string::npos || colon + 1 == authority.size()) return true;
    const std::string digits = authority.substr(colon + 1);
    // strtol would accept a sign or leading space, so digits alone are let through; five of them
    // at most also keep the value within a long.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long port = std::strtol(digits.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) return false;
    target.port = static_cast<unsigned short>(port);
    return true;
}

// Takes "." and ".." segments out of an absolute path (RFC 3986, 5.2.4); ".." never climbs
// above the root.
std::string withoutDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t begin = 1;
    bool endsInFolder = false;
    // The "<=" lets a path ending in "/" give a last, empty segment, which keeps that slash: "/a/"
    // yields "a" and "" and is joined to "/a/" again.
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(begin, end - begin);
        endsInFolder = segment == "." || segment == "..";
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        begin = end + 1;
    }
    std::string result;
    for (const std::string& segment : kept) result += "/" + segment;
    // A final "." or ".." names a folder, so the slash is put back: "/a/b/../c/." keeps "a" and
    // "c" and becomes "/a/c/".
    if (endsInFolder || result.empty()) result += "/";
    return result;
}

// Puts the path (with its query) in the form a request line carries.
bool setPath(RequestTarget& target, const std::string& pathAndQuery) {
    // The query is split off first, so dots and slashes in it are not taken for path segments.
    const std::size_t query = pathAndQuery.find('?');
    const std::string path = pathAndQuery.substr(0, query);
    const std::string rest = query == std::string::npos ? "" : pathAndQuery.substr(query);
    RequestPath encoded = encodeRequestPath(withoutDotSegments(path.empty() ? "/" : path) + rest);
    if (!encoded.result) return false;
    target.path = encoded.path;
    return true;
}

std::string pathWithoutQuery(const RequestTarget& target) {
    return target.path.substr(0, target.path.find('?'));
}

}  // namespace

bool isFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<RequestTarget> parseAbsoluteUrl(const std::string& url) {
    if (url.empty() || holdsUnsafeByte(url)) return std::nullopt;
    const std::string lower = toLower(url.substr(0, 8));
    RequestTarget target;
    std::size_t rest = 0;
    if (lower.compare(0, 7, "http://") == 0) {
        rest = 7;
    } else if (lower == "https://") {
        target.tls = true;
        rest = 8;
    } else {
        return std::nullopt;
    }
    const std::string text = withoutFragment(url.substr(rest));
    const std::size_t pathBegin = text.find_first_of("/?");
    if (!readAuthority(text.substr(0, pathBegin), target)) return std::nullopt;
    std::string path = pathBegin == std::string::npos ? "/" : text.substr(pathBegin);
    if (path[0] == '?') path = "/" + path;
    if (!setPath(target, path)) return std::nullopt;
    return target;
}

std::optional<RequestTarget> resolveLocation(const RequestTarget& from, const std::string& location) {
    if (location.empty() || holdsUnsafeByte(location)) return std::nullopt;
    const std::size_t colon = location.find(':');
    const std::size_t firstSeparator = location.find_first_of("/?#");
    // A scheme comes before any "/", "?" or "#"; only http and https lead anywhere.
    if (colon != std::string::npos && colon < firstSeparator) return parseAbsoluteUrl(location);
    if (location.compare(0, 2, "//") == 0) {
        return parseAbsoluteUrl((from.tls ? "https:" : "http:") + location);
    }
    // Scheme, host and port carry over from the current target; just the path is replaced below.
    RequestTarget target = from;
    const std::string reference = withoutFragment(location);
    std::string path;
    if (reference.empty()) {
        path = from.path;  // only a fragment: the same place
    } else if (reference[0] == '/') {
        path = reference;
    } else if (reference[0] == '?') {
        path = pathWithoutQuery(from) + reference;
    } else {
        const std::string current = pathWithoutQuery(from);
        // From "/a/b?x=/1" the reference "c" leads to "/a/c": the query is gone before rfind looks
        // for the last slash, so the one inside it does not count.
        path = current.substr(0, current.rfind('/') + 1) + reference;
    }
    // A path taken from the current target is encoded a second time here, which is harmless
    // because encodeRequestPath leaves existing escapes alone: "%20" does not become "%2520".
    if (!setPath(target, path)) return std::nullopt;
    return target;
}
