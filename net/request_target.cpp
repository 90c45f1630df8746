/*
 * Writes a target as a URL or Host value, naming the port just where it differs from schemePort's:
 * "a:8443", but "a" for TLS on 443.
 */
#include "net/request_target.h"

unsigned short schemePort(bool tls) {
    return tls ? 443 : 80;
}

std::string urlOf(const RequestTarget& target) {
    return (target.tls ? "https://" : "http://") + hostFieldOf(target) + target.path;
}

std::string hostFieldOf(const RequestTarget& target) {
    if (target.port == schemePort(target.tls)) return target.host;
    return target.host + ":" + std::to_string(target.port);
}
