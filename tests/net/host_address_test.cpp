// What the connection and the certificate check take a URL's host for: one reader for both.
#include "net/host_address.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

using Kind = HostAddress::Kind;

// The last part fills all bytes the earlier parts leave. In "192.168.257" it covers two, and 257
// is 0x0101, giving 0xc0a80101; in "10.0x10203" it covers three. A leading 0 means octal, so 0177
// is 127, and one trailing dot is allowed.
TEST(HostAddress, NumericHostsReadAsTheAddressTheyName) {
    const struct {
        const char* host;
        std::uint32_t address;
    } cases[] = {
        {"127.0.0.1", 0x7f000001},  {"127.1", 0x7f000001},       {"127.0.1", 0x7f000001},
        {"2130706433", 0x7f000001}, {"0x7f.1", 0x7f000001},      {"0X7F.0.0.1", 0x7f000001},
        {"0177.0.0.1", 0x7f000001}, {"127.0.0.1.", 0x7f000001},  {"10.0x10203", 0x0a010203},
        {"0", 0},                   {"0x", 0},                   {"255.255.255.255", 0xffffffff},
        {"4294967295", 0xffffffff}, {"192.168.257", 0xc0a80101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const HostAddress read = readHost(c.host);
        // The kind needs its own check: "0" and "0x" expect address 0, which alone would not show
        // that the host was read as an address.
        EXPECT_EQ(read.kind, Kind::Address);
        EXPECT_EQ(read.address, c.address);
    }
}

TEST(HostAddress, NamesGoToTheResolverAndEverythingElseIsRefused) {
    const struct {
        const char* host;
        Kind kind;
    } cases[] = {
        {"localhost", Kind::Name},        {"LocalHost", Kind::Name},       {"cdn.example", Kind::Name},
        {"1.2.3.4x", Kind::Name},         {"0x1g", Kind::Name},            {"a-b_c.example.", Kind::Name},
        {"127.0.0.256", Kind::Refused},   {"1.2.3.4.5", Kind::Refused},    {"256.1", Kind::Refused},
        {"4294967296", Kind::Refused},    {"08.1", Kind::Refused},         {"1..2", Kind::Refused},
        {".1", Kind::Refused},            {"example.123", Kind::Refused},  {"", Kind::Refused},
        {"::1", Kind::Refused},          {"host/", Kind::Refused},
        {"127.0.0.1 evil", Kind::Refused}, {"a%2eb", Kind::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(readHost(c.host).kind, c.kind);
    }
}

TEST(HostAddress, BracketedIpv6LiteralsReadAsTheirSixteenBytes) {
    const struct {
        const char* host;
        std::array<unsigned char, 16> bytes;
    } cases[] = {
        {"[::1]", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"[::]", {}},
        {"[2001:DB8::a:1]", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}},
        {"[1:2:3:4:5:6:7:8]", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
        {"[fe80::]", {0xfe, 0x80}},
        {"[1::8]", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8}},
        {"[::ffff:192.0.2.1]", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}},
        {"[1:2:3:4:5:6:1.2.3.4]", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const HostAddress read = readHost(c.host);
        EXPECT_EQ(read.kind, Kind::Ipv6Address);
        EXPECT_EQ(read.ipv6, c.bytes);
    }
    // "[1::2:3:4:5:6:7:8]" writes all eight groups and leaves "::" nothing to stand for. A dotted
    // tail is stricter than a bare IPv4 host: exactly four parts, no leading zero, and nothing
    // after it.
    const char* refused[] = {"[]", "[:]", "[:::]", "[1:::2]", "[1::2::3]", "[1:2:3:4:5:6:7]", "[1:2:3:4:5:6:7:8:9]",
                             "[1::2:3:4:5:6:7:8]", "[12345::]", "[g::]", "[::1%eth0]", "[::1]:80", "[::1.2.3]",
                             "[::01.2.3.4]", "[::1.2.3.256]", "[1.2.3.4]", "[::1.2.3.4:5]", "[ ::1]", "[:1::]",
                             "[1::]x", "[::1"};
    for (const char* host : refused) {
        SCOPED_TRACE(host);
        EXPECT_EQ(readHost(host).kind, Kind::Refused);
    }
}
