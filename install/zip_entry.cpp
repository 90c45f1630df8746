#include "install/zip_entry.h"

#include <algorithm>
#include <cstring>

namespace {

// The "version made by" hosts: zippers on MS-DOS, NTFS and VFAT write "\" between folders;
// a Unix zipper keeps the file type and permission bits in the external attributes' high half.
constexpr unsigned madeOnMsDos = 0;
constexpr unsigned madeOnUnix = 3;
constexpr unsigned madeOnNtfs = 11;
constexpr unsigned madeOnVfat = 14;
constexpr unsigned long unixTypeBits = 0170000;
constexpr unsigned long unixSymlink = 0120000;
// The MS-DOS attribute that every zipper sets on a folder entry, with or without a final "/".
constexpr unsigned long msDosDirectory = 0x10;

bool separatesWithBackslash(unsigned host) {
    return host == madeOnMsDos || host == madeOnNtfs || host == madeOnVfat;
}

}  // namespace

std::vector<char> zipNameBuffer() {
    return std::vector<char>(65535 + 1);
}

bool readZipEntry(unzFile zip, std::vector<char>& nameBuffer, unz_file_info64& info, ZipEntry& entry) {
    if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    // A NUL inside the stored name ends it, as it would for any C path.
    entry.storedName.assign(nameBuffer.data(), strnlen(nameBuffer.data(), info.size_filename));
    entry.name = entry.storedName;
    const unsigned host = info.version >> 8;
    if (separatesWithBackslash(host)) std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    entry.size = info.uncompressed_size;
    if (host == madeOnUnix) {
        const unsigned long attributes = info.external_fa >> 16;
        entry.symlink = (attributes & unixTypeBits) == unixSymlink;
        entry.mode = static_cast<unsigned>(attributes & 0777);  // never setuid, setgid or sticky
    }
    entry.folder = entry.name.empty() || entry.name.back() == '/' || (info.external_fa & msDosDirectory) != 0;
    return true;
}
