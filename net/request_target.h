// One place a request can go: scheme, host, port and the path with its query. An exchange is
// given its target; nothing about where it goes is kept in the client between hops.
#pragma once

#include <string>

struct RequestTarget {
    bool tls = false;
    std::string host;          // lower case: a name, an IPv4 address or a bracketed IPv6 one as the URL wrote it
    unsigned short port = 80;
    std::string path = "/";    // starts with "/", percent-encoded where a request line needs it

    bool operator==(const RequestTarget& other) const {
        return tls == other.tls && host == other.host && port == other.port && path == other.path;
    }
};

// The port a scheme has when the URL names none: 443 for TLS, else 80.
unsigned short schemePort(bool tls);

// The target written as a URL, the port only where it is not the scheme's.
std::string urlOf(const RequestTarget& target);

// The value of the Host field for the target: the host, and the port where it is not the scheme's.
std::string hostFieldOf(const RequestTarget& target);
