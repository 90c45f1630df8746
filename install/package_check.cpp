#include "install/package_check.h"

#include "install/archive_reader.h"
#include "install/digest.h"
#include "install/entry_reader.h"

#include <map>
#include <memory>

namespace {

constexpr unsigned pieceSize = 256 * 1024;

// The SHA-256 of the entry's content, read as the extraction reads it (held to its declared
// size and checksum); empty when the entry is not whole.
std::string hashContent(EntryReader& reader, const ZipRecord& entry) {
    std::unique_ptr<char[]> piece(new char[pieceSize]);
    Digest digest(Digest::Kind::Sha256);
    reader.open(entry);
    int got = 0;
    while ((got = reader.read(piece.get(), pieceSize)) > 0) digest.update(piece.get(), static_cast<std::size_t>(got));
    const bool whole = got == 0 && reader.whole();
    reader.close();
    return whole ? digest.finishHex() : "";
}

platform::Result checkEntry(EntryReader& reader, const ZipRecord& entry, const PackageEntry& listed) {
    const std::string mismatch = listedFileMismatch(entry, listed);
    if (!mismatch.empty()) return platform::failure(entry.name + ": " + mismatch);
    const std::string hash = hashContent(reader, entry);
    if (hash.empty()) return platform::failure(entry.name + ": damaged");
    if (hash != listed.sha256) return platform::failure(entry.name + ": not the listed content");
    return platform::success();
}

platform::Result checkAll(ArchiveReader& archive, const std::vector<PackageEntry>& listed) {
    std::map<std::string, const PackageEntry*> unseen;
    for (const PackageEntry& entry : listed) unseen[entry.name] = &entry;
    EntryReader reader(archive);
    ZipRecord entry;
    int step = 0;
    while ((step = archive.nextRecord(entry)) > 0) {
        auto found = unseen.find(entry.name);
        if (entry.folder && entry.size == 0 && found == unseen.end()) continue;
        if (found == unseen.end()) return platform::failure(entry.name + ": not listed");
        platform::Result checked = checkEntry(reader, entry, *found->second);
        if (!checked) return checked;
        unseen.erase(found);
    }
    if (step < 0) return platform::failure("a damaged directory record");
    if (!unseen.empty()) return platform::failure(unseen.begin()->first + ": listed but missing");
    return platform::success();
}

}  // namespace

std::string listedFileMismatch(const ZipRecord& record, const PackageEntry& listed) {
    if (record.folder) return "a folder where the release lists a file";
    if (record.symlink) return "a link where the release lists a file";
    if (record.size != listed.size) return "not the listed size";
    if (record.mode != (listed.mode & 0777)) return "not the listed mode";
    return std::string();
}

platform::Result checkPackageEntries(const std::string& archivePath, const std::vector<PackageEntry>& listed) {
    ArchiveReader archive;
    if (!archive.open(archivePath)) return platform::failure("not a zip archive");
    return checkAll(archive, listed);
}
