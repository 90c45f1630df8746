// What a URL's host is, decided by one reader that the connection and the certificate check
// both use, so that the address connected to is the one the certificate is checked against.
//
// - An IPv4 address literal, read as browsers and curl read one: one to four parts split by
//   ".", each decimal, octal (a leading "0") or hexadecimal (a leading "0x"), every part but
//   the last one byte, the last filling the bytes left; one trailing "." is allowed. So
//   "127.1", "127.0.1", "2130706433" and "0x7f.1" are all 127.0.0.1.
// - A name for the system's resolver: letters, digits, "-", "_" and ".", whose last label
//   does not read as a number.
// - An IPv6 address literal in brackets, as a URL writes one ("[::1]", "[2001:db8::1]",
//   "[::ffff:192.0.2.1]"): eight groups of one to four hex digits, one "::" for a run of zero
//   groups, an optional dotted IPv4 tail in the last 32 bits. No zone ("%eth0").
// - Neither (refused): an empty host, any other byte (a bare IPv6 address, a "/", a space), or a
//   host whose last label reads as a number but that is no address (a part over its bytes,
//   five parts). The system's resolver reads such hosts by rules of its own, where it takes
//   them at all; they never reach it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct HostAddress {
    enum class Kind { Name, Address, Ipv6Address, Refused };
    Kind kind = Kind::Refused;
    std::uint32_t address = 0;             // for Address, in host byte order
    std::array<unsigned char, 16> ipv6{};  // for Ipv6Address, in network byte order
};

HostAddress readHost(const std::string& host);
