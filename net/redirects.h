// Where a redirect leads. The client follows 301, 302, 303, 307 and 308 by their Location
// field; these functions read that field and the URLs it may hold, and nothing else.
#pragma once

#include <optional>
#include <string>

// One place a request can go: the scheme, the host, its port and the path with its query.
struct RequestTarget {
    bool tls = false;
    std::string host;          // lower case: a name or an IPv4 address
    unsigned short port = 80;
    std::string path = "/";    // starts with "/", percent-encoded where a request line needs it

    bool operator==(const RequestTarget& other) const {
        return tls == other.tls && host == other.host && port == other.port && path == other.path;
    }
};

// The statuses whose Location the client follows.
bool isFollowedRedirect(int status);

// The port a scheme has when the URL names none: 443 for TLS, else 80.
unsigned short schemePort(bool tls);

// Reads an absolute "http://" or "https://" URL (scheme in any case): a host of letters,
// digits, "-", "." and "_" (no user name, no IPv6 literal), an optional port from 1 to 65535,
// then a path ("/" when there is none) and query; a fragment is dropped. Nothing when it does
// not read that way or holds a control byte (CR, LF and NUL among them); a space in the path
// is sent encoded.
std::optional<RequestTarget> parseAbsoluteUrl(const std::string& url);

// Where a Location leads from the target that answered with it (RFC 3986 reference
// resolution): an absolute URL, "//host/path" on the same scheme, "/path" on the same host,
// or a path relative to the current one's folder ("." and ".." segments taken out), each with
// an optional query. Nothing for what does not read, or holds a control byte.
std::optional<RequestTarget> resolveLocation(const RequestTarget& from, const std::string& location);

// The target written as a URL, the port only where it is not the scheme's.
std::string urlOf(const RequestTarget& target);
