// Reads what a Windows shortcut (.lnk, the shell link format) points at, as Explorer would
// start it: the target's local path from the link's LinkInfo and the icon location string.
#pragma once

#include <cstdint>
#include <string>

namespace windowstest {

struct ShellLink {
    std::string target;        // empty when the link has no local path
    std::string iconLocation;  // empty when it names no icon
};

namespace shelllink {

inline uint32_t readLittleEndian(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A counted string of the link's string data; ASCII only, which the tests' paths are.
inline std::string countedString(const std::string& bytes, size_t& at, bool unicode) {
    if (at + 2 > bytes.size()) return std::string();
    uint32_t count = readLittleEndian(bytes, at, 2);
    at += 2;
    std::string text;
    for (uint32_t i = 0; i < count && at < bytes.size(); ++i) {
        text += bytes[at];
        at += unicode ? 2 : 1;
    }
    // Some writers count the terminating NUL in.
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

}  // namespace shelllink

// An empty ShellLink when the bytes are not a shell link.
inline ShellLink readShellLink(const std::string& bytes) {
    using shelllink::readLittleEndian;
    enum : uint32_t { hasIdList = 0x1, hasLinkInfo = 0x2, isUnicode = 0x80, hasIconLocation = 0x40 };
    const size_t headerSize = 0x4C;
    ShellLink link;
    if (bytes.size() < headerSize || readLittleEndian(bytes, 0, 4) != headerSize) return link;
    const uint32_t flags = readLittleEndian(bytes, 20, 4);
    size_t at = headerSize;
    if (flags & hasIdList) at += 2 + readLittleEndian(bytes, at, 2);
    if (flags & hasLinkInfo && at + 20 <= bytes.size()) {
        const uint32_t infoSize = readLittleEndian(bytes, at, 4);
        const uint32_t infoFlags = readLittleEndian(bytes, at + 8, 4);
        const size_t localPath = at + readLittleEndian(bytes, at + 16, 4);
        if (infoFlags & 1 && localPath < bytes.size()) link.target = bytes.c_str() + localPath;
        at += infoSize;
    }
    // The string data in its fixed order: name, relative path, working folder, arguments, icon.
    for (uint32_t flag : {0x4u, 0x8u, 0x10u, 0x20u, 0x40u}) {
        if (!(flags & flag)) continue;
        std::string text = shelllink::countedString(bytes, at, flags & isUnicode);
        if (flag == hasIconLocation) link.iconLocation = text;
    }
    return link;
}

}  // namespace windowstest
