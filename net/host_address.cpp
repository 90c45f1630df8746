/*
 * Classifies a host string and turns address literals into numbers or bytes, without asking a
 * resolver. In readHost a bracketed text goes to ipv6Literal, which splits it at "::" and has
 * ipv6Groups read each side. Other text is split into labels, and the last label alone decides
 * between a name and an IPv4 literal for addressOf. A reader that meets something outside its
 * grammar returns nothing, and readHost then leaves the kind Refused.
 */
#include "net/host_address.h"

#include <optional>
#include <string>
#include <vector>

namespace {

bool isNameByte(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '_' || byte == '.';
}

bool isHexDigit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool hasHexPrefix(const std::string& part) {
    return part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
}

// The result holds at least one label, so callers may take back() unchecked. Empty labels inside
// are kept: "1..2" gives "1", "" and "2", and partValue then turns the empty one down.
std::vector<std::string> labelsOf(const std::string& host) {
    std::vector<std::string> labels;
    std::size_t begin = 0;
    for (std::size_t dot; (dot = host.find('.', begin)) != std::string::npos; begin = dot + 1) {
        labels.push_back(host.substr(begin, dot - begin));
    }
    labels.push_back(host.substr(begin));
    // One trailing "." names the same host.
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    return labels;
}

// Whether a label reads as a number in some base: then the host is an address or nothing.
bool readsAsNumber(const std::string& label) {
    if (label.empty()) return false;
    // Digits count whatever their base: "08" reads as a number here, then fails in partValue as
    // octal, so the host is refused and not passed on as a name.
    if (label.find_first_not_of("0123456789") == std::string::npos) return true;
    if (!hasHexPrefix(label)) return false;
    for (std::size_t i = 2; i < label.size(); ++i) {
        if (!isHexDigit(label[i])) return false;
    }
    return true;
}

// One part of an address literal: decimal, octal after a leading "0", hexadecimal after "0x"
// ("0x" alone is 0). Nothing when a byte does not belong to its base, or the value passes 2^32.
std::optional<std::uint64_t> partValue(const std::string& part) {
    if (part.empty()) return std::nullopt;
    unsigned base = 10;
    std::size_t begin = 0;
    if (hasHexPrefix(part)) {
        base = 16;
        begin = 2;
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        begin = 1;
    }
    std::uint64_t value = 0;
    for (std::size_t i = begin; i < part.size(); ++i) {
        const char byte = part[i];
        unsigned digit = 0;
        if (byte >= '0' && byte <= '9') {
            digit = static_cast<unsigned>(byte - '0');
        } else if (byte >= 'a' && byte <= 'f') {
            digit = static_cast<unsigned>(byte - 'a' + 10);
        } else if (byte >= 'A' && byte <= 'F') {
            digit = static_cast<unsigned>(byte - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        // Checked at each digit, so value stays within 32 bits before the next multiplication and
        // a long run of digits cannot wrap the 64-bit value.
        if (value > 0xffffffffull) return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> addressOf(const std::vector<std::string>& parts) {
    if (parts.size() > 4) return std::nullopt;
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::optional<std::uint64_t> value = partValue(parts[i]);
        if (!value || *value > 255) return std::nullopt;
        // The first part lands in the top byte: i = 0 shifts by 24, i = 1 by 16, i = 2 by 8.
        address |= *value << (8 * (3 - i));
    }
    const std::optional<std::uint64_t> last = partValue(parts.back());
    // The last part fills what the others leave: "127.1" has two parts, so 24 bits remain and the
    // result is 127 << 24 | 1. A single part gets all 32 bits, which is why the limit below is
    // shifted as a 64-bit value.
    const unsigned lastBits = 8 * static_cast<unsigned>(5 - parts.size());
    if (!last || *last >= (1ull << lastBits)) return std::nullopt;
    return static_cast<std::uint32_t>(address | *last);
}

// A strict dotted IPv4 address (four decimal parts of at most three digits, no leading zero):
// the tail an IPv6 literal may end in.
std::optional<std::uint32_t> dottedQuad(const std::string& text) {
    const std::vector<std::string> parts = labelsOf(text);
    // labelsOf drops a trailing ".", so it is looked for in the text itself. The count comes
    // first, which keeps back() from an empty text.
    if (parts.size() != 4 || text.back() == '.') return std::nullopt;
    std::uint32_t address = 0;
    for (const std::string& part : parts) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            (part.size() > 1 && part[0] == '0')) {
            return std::nullopt;
        }
        // At most three digits are left by now, so stoul can neither throw nor overflow.
        const unsigned long value = std::stoul(part);
        if (value > 255) return std::nullopt;
        address = address << 8 | static_cast<std::uint32_t>(value);
    }
    return address;
}

// The 16-bit groups of one side of a "::" (an empty side has none), an IPv4 tail counting as two.
std::optional<std::vector<std::uint16_t>> ipv6Groups(const std::string& text, bool mayEndInIpv4) {
    std::vector<std::uint16_t> groups;
    if (text.empty()) return groups;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t colon = text.find(':', begin);
        const std::string group = text.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        if (colon == std::string::npos && mayEndInIpv4 && group.find('.') != std::string::npos) {
            const std::optional<std::uint32_t> tail = dottedQuad(group);
            if (!tail) return std::nullopt;
            groups.push_back(static_cast<std::uint16_t>(*tail >> 16));
            groups.push_back(static_cast<std::uint16_t>(*tail));
            return groups;
        }
        // An empty group here comes from a stray single colon, as in "1:" or ":1", since "::" was
        // cut out before.
        if (group.empty() || group.size() > 4) return std::nullopt;
        for (char byte : group) {
            if (!isHexDigit(byte)) return std::nullopt;
        }
        groups.push_back(static_cast<std::uint16_t>(std::stoul(group, nullptr, 16)));
        if (colon == std::string::npos) return groups;
        begin = colon + 1;
    }
}

std::optional<std::array<unsigned char, 16>> ipv6Literal(const std::string& text) {
    const std::size_t gap = text.find("::");
    // The second search starts one byte after the first match, so the overlapping pair in ":::" is
    // found as well.
    if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return std::nullopt;
    const std::string before = gap == std::string::npos ? text : text.substr(0, gap);
    const std::string after = gap == std::string::npos ? "" : text.substr(gap + 2);
    const auto head = ipv6Groups(before, gap == std::string::npos);
    const auto tail = ipv6Groups(after, true);
    if (!head || !tail) return std::nullopt;
    const std::size_t given = head->size() + tail->size();
    // "::" stands for at least one zero group; without it all eight are written.
    if (gap == std::string::npos ? given != 8 : given > 7) return std::nullopt;
    std::vector<std::uint16_t> groups = *head;
    // Zeros fill the gap: "2001:db8::1" has two groups before and one after, so the head grows to
    // seven and the tail makes eight. Without a gap the head already has eight and nothing
    // changes.
    groups.resize(8 - tail->size(), 0);
    groups.insert(groups.end(), tail->begin(), tail->end());
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(groups[i]);
    }
    return bytes;
}

}  // namespace

HostAddress readHost(const std::string& host) {
    HostAddress read;
    // "[]" is too short for this branch and is refused by the byte check below, as "[" is no name
    // byte.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        if (const auto bytes = ipv6Literal(host.substr(1, host.size() - 2))) {
            read.kind = HostAddress::Kind::Ipv6Address;
            read.ipv6 = *bytes;
        }
        return read;
    }
    if (host.empty()) return read;
    for (char byte : host) {
        if (!isNameByte(byte)) return read;
    }
    const std::vector<std::string> labels = labelsOf(host);
    // "1.2.3.com" is a name, while "example.1" must be an address and is refused, because
    // "example" has no value as a part.
    if (!readsAsNumber(labels.back())) {
        read.kind = HostAddress::Kind::Name;
        return read;
    }
    if (const std::optional<std::uint32_t> address = addressOf(labels)) {
        read.kind = HostAddress::Kind::Address;
        read.address = *address;
    }
    return read;
}
