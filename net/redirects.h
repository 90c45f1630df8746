// Where a redirect leads. The client follows 301, 302, 303, 307 and 308 by their Location
// field; these functions read that field and the URLs it may hold, and nothing else.
#pragma once

#include "net/request_target.h"

#include <optional>
#include <string>

// The statuses whose Location the client follows.
bool isFollowedRedirect(int status);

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

