#include "install/package_check.h"

#include "install/archive_reader.h"
#include "install/digest.h"

#include <minizip/unzip.h>

#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr unsigned pieceSize = 256 * 1024;
constexpr unsigned madeOnUnix = 3;

struct ZipEntry {
    std::string name;
    std::uint64_t size = 0;
    unsigned mode = 0;
    bool folder = false;
};

bool readInfo(unzFile zip, ZipEntry& entry) {
    unz_file_info64 info;
    char name[65536];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    entry.name.assign(name, strnlen(name, info.size_filename));
    entry.size = info.uncompressed_size;
    if ((info.version >> 8) == madeOnUnix) entry.mode = static_cast<unsigned>((info.external_fa >> 16) & 0777);
    entry.folder = !entry.name.empty() && entry.name.back() == '/';
    return true;
}

// The SHA-256 of the open entry's content and how many bytes it had; empty on a read error or
// a bad checksum.
std::string hashContent(unzFile zip, std::uint64_t& read) {
    std::unique_ptr<char[]> piece(new char[pieceSize]);
    Digest digest(Digest::Kind::Sha256);
    read = 0;
    for (int got; (got = unzReadCurrentFile(zip, piece.get(), pieceSize)) != 0;) {
        if (got < 0) return "";
        digest.update(piece.get(), static_cast<std::size_t>(got));
        read += static_cast<std::uint64_t>(got);
    }
    return unzCloseCurrentFile(zip) == UNZ_OK ? digest.finishHex() : "";
}

platform::Result checkEntry(unzFile zip, const ZipEntry& entry, const PackageEntry& listed) {
    if (entry.size != listed.size) return platform::failure(entry.name + ": not the listed size");
    if (entry.mode != (listed.mode & 0777)) return platform::failure(entry.name + ": not the listed mode");
    if (unzOpenCurrentFile(zip) != UNZ_OK) return platform::failure(entry.name + ": cannot be read");
    std::uint64_t read = 0;
    const std::string hash = hashContent(zip, read);
    if (hash.empty() || read != listed.size) return platform::failure(entry.name + ": damaged");
    if (hash != listed.sha256) return platform::failure(entry.name + ": not the listed content");
    return platform::success();
}

platform::Result checkAll(unzFile zip, const std::vector<PackageEntry>& listed) {
    std::map<std::string, const PackageEntry*> unseen;
    for (const PackageEntry& entry : listed) unseen[entry.name] = &entry;
    int step = unzGoToFirstFile(zip);
    for (; step == UNZ_OK; step = unzGoToNextFile(zip)) {
        ZipEntry entry;
        if (!readInfo(zip, entry)) return platform::failure("a damaged directory record");
        if (entry.folder && entry.size == 0) continue;
        auto found = unseen.find(entry.name);
        if (found == unseen.end()) return platform::failure(entry.name + ": not listed");
        platform::Result checked = checkEntry(zip, entry, *found->second);
        if (!checked) return checked;
        unseen.erase(found);
    }
    if (step != UNZ_END_OF_LIST_OF_FILE) return platform::failure("a damaged directory record");
    if (!unseen.empty()) return platform::failure(unseen.begin()->first + ": listed but missing");
    return platform::success();
}

}  // namespace

platform::Result checkPackageEntries(const std::string& archivePath, const std::vector<PackageEntry>& listed) {
    ArchiveReader reader;
    unzFile zip = reader.open(archivePath);
    if (!zip) return platform::failure("not a zip archive");
    platform::Result result = checkAll(zip, listed);
    unzClose(zip);
    return result;
}
