/*
 * Holds a zip archive to a list of files in one walk over its directory. The walk pairs records
 * with listed files by name and refuses names that are unlisted, repeated or missing. What must
 * agree within a pair is left to the check passed in: the directory fields alone, or those and
 * then the content's digest. Content is read during the walk, through one reader on the same
 * archive.
 */
#include "install/package_check.h"

#include "install/archive_reader.h"
#include "install/digest.h"
#include "install/entry_reader.h"

#include <map>
#include <memory>

namespace {

constexpr unsigned entryPieceSize = 256 * 1024;

// The SHA-256 of the entry's content, read as the extraction reads it (held to its declared
// size and checksum); empty when the entry is not whole.
std::string hashContent(EntryReader& reader, const ZipRecord& entry) {
    std::unique_ptr<char[]> piece(new char[entryPieceSize]);
    Digest digest(Digest::Kind::Sha256);
    reader.open(entry);
    int got = 0;
    while ((got = reader.read(piece.get(), entryPieceSize)) > 0) digest.update(piece.get(), static_cast<std::size_t>(got));
    // The loop ends on 0 and on a negative count alike; only 0 can be a whole entry. The reader is
    // asked before it is closed.
    const bool whole = got == 0 && reader.whole();
    reader.close();
    return whole ? digest.finishHex() : "";
}

platform::Result checkRecord(const ZipRecord& entry, const PackageEntry& listed) {
    const std::string mismatch = listedFileMismatch(entry, listed);
    if (!mismatch.empty()) return platform::failure(entry.name + ": " + mismatch);
    return platform::success();
}

platform::Result checkEntry(EntryReader& reader, const ZipRecord& entry, const PackageEntry& listed) {
    // The directory fields come first, so an entry of the wrong size or mode is refused without
    // reading its content.
    platform::Result described = checkRecord(entry, listed);
    if (!described) return described;
    const std::string hash = hashContent(reader, entry);
    if (hash.empty()) return platform::failure(listedContentDamaged(entry.name));
    if (hash != listed.sha256) return platform::failure(listedContentDiffers(entry.name));
    return platform::success();
}

// Pairs every record of the directory with its listed file and hands each pair to checkFile;
// folder entries that are not listed pass. A failure names the first entry that broke a rule.
template <typename CheckFile>
platform::Result walkListed(ArchiveReader& archive, const std::vector<PackageEntry>& listed, CheckFile checkFile) {
    // Points into listed, which must stay unchanged during the walk. A name listed twice keeps its
    // last listing.
    std::map<std::string, const PackageEntry*> unseen;
    for (const PackageEntry& entry : listed) unseen[entry.name] = &entry;
    ZipRecord entry;
    int step = 0;
    // The caller's archive may have been walked already; without this, earlier records would be
    // reported as missing.
    archive.rewind();
    while ((step = archive.nextRecord(entry)) > 0) {
        auto found = unseen.find(entry.name);
        // A folder under a listed name does not pass here: it goes on to the check, which refuses
        // it.
        if (entry.folder && entry.size == 0 && found == unseen.end()) continue;
        if (found == unseen.end()) return platform::failure(entry.name + ": not listed");
        platform::Result checked = checkFile(entry, *found->second);
        if (!checked) return checked;
        // What is left at the end is what the archive lacks. A second record of the same name
        // finds nothing and is refused as not listed.
        unseen.erase(found);
    }
    // Tested before the leftovers: a walk broken off early leaves files unseen that may well be in
    // the archive.
    if (step < 0) return platform::failure("a damaged directory record");
    // The map is sorted, so the first missing file by name is reported, not the first in the
    // listing.
    if (!unseen.empty()) return platform::failure(unseen.begin()->first + ": listed but missing");
    return platform::success();
}

}  // namespace

std::string listedFileMismatch(const ZipRecord& record, const PackageEntry& listed) {
    if (record.folder) return "a folder where the release lists a file";
    if (record.symlink) return "a link where the release lists a file";
    if (record.size != listed.size) return "not the listed size";
    // Only the listed mode is masked: 0100644 is compared as 0644, while any higher bit in the
    // record's mode is a mismatch.
    if (record.mode != (listed.mode & 0777)) return "not the listed mode";
    return std::string();
}

std::string listedContentDamaged(const std::string& name) {
    return name + ": damaged";
}

std::string listedContentDiffers(const std::string& name) {
    return name + ": not the listed content";
}

platform::Result checkListedDirectory(ArchiveReader& archive, const std::vector<PackageEntry>& listed) {
    return walkListed(archive, listed, checkRecord);
}

platform::Result checkPackageEntries(const std::string& archivePath, const std::vector<PackageEntry>& listed) {
    ArchiveReader archive;
    if (!archive.open(archivePath)) return platform::failure(notAZipArchive);
    EntryReader reader(archive);
    return walkListed(archive, listed, [&reader](const ZipRecord& entry, const PackageEntry& file) {
        return checkEntry(reader, entry, file);
    });
}
