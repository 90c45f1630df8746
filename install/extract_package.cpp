#include "install/extract_package.h"

#include "install/archive_reader.h"
#include "install/digest.h"
#include "install/entry_names.h"
#include "install/entry_reader.h"
#include "install/package_check.h"
#include "install/zip_directory.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

// Entries pass through this buffer in pieces. A piece that stays in the processor's cache
// between inflating and writing unpacks markedly faster than one large read per entry.
constexpr unsigned dataBufferSize = 256 * 1024;
const char* const partialFileName = ".kelvarin-unpack.tmp";

struct Extraction {
    ArchiveReader& archive;
    std::string destination;  // ends in "/"; the paths the log names
    std::string root;         // ends in "/"; where the entries are written (destination or a staging folder)
    bool durable = false;     // each file flushed to the disk before it is closed
    EntryReader reader{archive};
    std::unique_ptr<char[]> data{new char[dataBufferSize]};
    bool diskFull = false;
    std::set<std::string> folders{};  // relative, without the trailing "/"
    std::vector<std::string> files{};
    // With a listing, every file entry is held to its listed file; the first refusal ends the walk.
    const std::vector<PackageEntry>* listing = nullptr;
    std::unordered_map<std::string, const PackageEntry*> listed{};
    std::string refused{};

    bool staged() const { return root != destination; }

    platform::Result refuse(const std::string& why) {
        if (refused.empty()) refused = why;
        return platform::failure(why);
    }
};

// Why an entry is not unpacked at all; empty when it is.
std::string refusal(const ZipRecord& entry) {
    if (entry.symlink) return "a symbolic link is not unpacked";
    return entryNameRefusal(entry.name);
}

// Reads the open entry to its end, writing each piece to out when there is one and hashing it
// into content when there is one; the first failed write lands in written. Returns the number
// of bytes read, or the first negative code of the entry reader.
long long copyEntry(Extraction& x, std::FILE* out, platform::Result& written, Digest* content = nullptr) {
    long long total = 0;
    for (;;) {
        int got = x.reader.read(x.data.get(), dataBufferSize);
        if (got <= 0) return got < 0 ? got : total;
        total += got;
        // While the piece is still in the processor's cache: the content is read once.
        if (content) content->update(x.data.get(), static_cast<std::size_t>(got));
        if (out && written && std::fwrite(x.data.get(), 1, got, out) != static_cast<std::size_t>(got)) {
            written = platform::lastSystemError();
            x.diskFull |= written.kind == platform::Failure::DiskFull;
        }
    }
}

// A failed step's reason goes to the log beside the entry's line.
bool reported(const platform::Result& result) {
    if (!result.ok) std::cout << "\treason: " << result.reason << std::endl;
    return result.ok;
}

void logEntry(const ZipRecord& entry, long long count) {
    std::cout << "Next File: " << entry.storedName << " | " << count << " bytes" << std::endl;
}

// Makes the folder at prefix (which ends in "/"). Only a folder of the package may take the
// place of a file; the destination itself is the caller's and is never replaced.
platform::Result makeFolder(const std::string& prefix, bool insidePackage) {
    std::string folder = prefix.substr(0, prefix.size() - 1);
    platform::PathKind kind = platform::pathKind(folder);
    if (kind == platform::PathKind::Directory) return platform::success();
    if (kind == platform::PathKind::File && insidePackage) {
        platform::Result removed = platform::removeFile(folder);
        if (!removed) return removed;
    }
    platform::Result made = platform::createDirectory(folder);
    // Made meanwhile by someone else is as good.
    if (!made && platform::pathKind(folder) == platform::PathKind::Directory) return platform::success();
    return made;
}

struct Folders {
    std::string lines;  // belong after the entry's own line
    platform::Result made;
};

// Creates every folder along the relative name (up to its last "/") below the root, from the
// root's own "/" inward, outermost first; the lines name the destination's folders. After a
// folder that cannot be made the rest are only logged.
Folders makeFolders(Extraction& x, const std::string& name) {
    Folders folders;
    folders.lines += "MUST MAKE DIRECTORY CALLED: " + x.destination + "\n";
    folders.made = makeFolder(x.root, false);
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        std::string prefix = name.substr(0, slash + 1);
        folders.lines += "MUST MAKE DIRECTORY CALLED: " + x.destination + prefix + "\n";
        if (folders.made) folders.made = makeFolder(x.root + prefix, true);
    }
    return folders;
}

// Every folder along a relative name, for the switch to make in the data folder.
void noteFolders(Extraction& x, const std::string& name) {
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (slash > 0) x.folders.insert(name.substr(0, slash));
    }
}

void printFolderLines(const std::string& lines) {
    if (!lines.empty()) std::cout << lines << std::flush;
}

// Where the entry's bytes go while it is read. Where nothing lies at the target yet, the file
// is created there exclusively and written in place: a failed entry is then removed and leaves
// nothing, as before it. Where something lies (a file to replace, a link, a folder), the bytes
// go to a temporary file beside it that is renamed over it only once the entry is whole.
struct Output {
    std::FILE* file = nullptr;
    std::string path;  // the file being written
    bool inPlace = false;
    platform::Result opened;
};

Output openOutput(const std::string& target, const std::string& partial) {
    Output out;
    bool present = false;
    out.file = platform::createFileWhereAbsent(target, present);
    out.inPlace = out.file != nullptr;
    if (present) out.file = platform::openFile(partial, "wb");
    out.path = out.inPlace ? target : partial;
    out.opened = out.file ? platform::success() : platform::lastSystemError();
    // Pieces are written whole from the data buffer; a stdio buffer would only add a copy.
    if (out.file) std::setvbuf(out.file, nullptr, _IONBF, 0);
    return out;
}

// Refused entries are still read, so that their line shows the count like any other; the
// package then fails, since the game would lack what it holds.
bool refuseEntry(Extraction& x, const ZipRecord& entry, const std::string& why) {
    platform::Result unused;
    logEntry(entry, copyEntry(x, nullptr, unused));
    reported(platform::failure(why));
    return false;
}

bool extractFolder(Extraction& x, const ZipRecord& entry) {
    platform::Result unused;
    logEntry(entry, copyEntry(x, nullptr, unused));
    std::string name = entry.name;
    if (name.empty() || name.back() != '/') name += '/';
    noteFolders(x, name);
    Folders folders = makeFolders(x, name);
    printFolderLines(folders.lines);
    return reported(folders.made);
}

bool readWhole(const Extraction& x, const ZipRecord& entry, long long count) {
    return count >= 0 && static_cast<std::uint64_t>(count) == entry.size && x.reader.whole();
}

// Whether the entry's content arrived whole; reports why not.
platform::Result contentResult(const Extraction& x, const ZipRecord& entry, long long count, const platform::Result& written) {
    if (!readWhole(x, entry, count)) return platform::failure(x.reader.reason());
    return written;
}

// In a listed unpack the content must also be the listed file's, refused with the reasons of
// the check before an unpack.
platform::Result listedContentResult(Extraction& x, const ZipRecord& entry, long long count, Digest& content,
                                     const PackageEntry& listed, const platform::Result& written) {
    if (!readWhole(x, entry, count)) return x.refuse(listedContentDamaged(entry.name));
    if (content.finishHex() != listed.sha256) return x.refuse(listedContentDiffers(entry.name));
    return written;
}

// The listed file an entry is held to; null without a listing.
const PackageEntry* listedFileOf(const Extraction& x, const ZipRecord& entry) {
    if (!x.listing) return nullptr;
    auto found = x.listed.find(entry.name);
    return found == x.listed.end() ? nullptr : found->second;
}

// Whether the entry's folder stands in the data folder already: unpacking straight into it
// would then have opened its file at the first attempt and logged no folder lines.
bool folderInDestination(const Extraction& x, const std::string& name) {
    std::string folder = x.destination + name.substr(0, name.rfind('/') + 1);
    return platform::pathKind(folder.substr(0, folder.size() - 1)) == platform::PathKind::Directory;
}

bool extractFile(Extraction& x, const ZipRecord& entry) {
    const PackageEntry* listed = listedFileOf(x, entry);
    // The directory was matched to the listing before the first entry: this cannot happen.
    if (x.listing && !listed) return refuseEntry(x, entry, x.refuse(entry.name + ": not listed").reason);
    std::optional<Digest> content;
    if (listed) content.emplace(Digest::Kind::Sha256);
    std::string target = x.root + entry.name;
    std::string partial = target.substr(0, target.rfind('/') + 1) + partialFileName;
    noteFolders(x, entry.name);
    x.files.push_back(entry.name);
    Folders folders;
    Output out = openOutput(target, partial);
    if (!out.file) {
        folders = makeFolders(x, entry.name);
        if (folders.made) out = openOutput(target, partial);
        if (x.staged() && folderInDestination(x, entry.name)) folders.lines.clear();
    }
    platform::Result written;
    long long count = copyEntry(x, out.file, written, content ? &*content : nullptr);
    logEntry(entry, count);
    printFolderLines(folders.lines);
    if (!folders.made) return reported(folders.made);
    if (!out.file) return reported(out.opened);
    // The mode is set on the open file: no name is looked up again, and a flush keeps it too.
    if (written && entry.mode != 0) written = platform::setOpenFileMode(out.file, entry.mode);
    if (x.durable && written) {
        written = platform::flushFile(out.file);
        x.diskFull |= written.kind == platform::Failure::DiskFull;
    }
    if (std::fclose(out.file) != 0 && written) {
        written = platform::lastSystemError();
        x.diskFull |= written.kind == platform::Failure::DiskFull;
    }

    platform::Result result = listed ? listedContentResult(x, entry, count, *content, *listed, written)
                                     : contentResult(x, entry, count, written);
    // A symlink at the target is replaced, never written through.
    if (result && !out.inPlace) result = platform::replaceFile(partial, target);
    if (!result) (void)platform::removeFile(out.path);  // the failure reported is the write's
    return reported(result);
}

bool extractEntry(Extraction& x, const ZipRecord& entry) {
    x.reader.open(entry);
    std::string why = refusal(entry);
    bool done = !why.empty()    ? refuseEntry(x, entry, why)
                : entry.folder ? extractFolder(x, entry)
                               : extractFile(x, entry);
    x.reader.close();
    return done;
}

// What the directory declares the entries hold, added up (no more than the largest number).
// A damaged directory ends the sum where it ends the walk.
std::uint64_t declaredTotal(ArchiveReader& archive) {
    std::uint64_t total = 0;
    ZipRecord record;
    archive.rewind();
    while (archive.nextRecord(record) > 0) {
        total = record.size > ~std::uint64_t(0) - total ? ~std::uint64_t(0) : total + record.size;
    }
    return total;
}

// The space left on the disk that will hold the destination: that of the nearest folder on its
// path that exists. -1 when the system cannot tell.
long long availableSpaceFor(std::string folder) {
    const std::string separators = std::string("/") + platform::pathSeparator;
    for (;;) {
        long long space = platform::availableSpace(folder);
        if (space >= 0) return space;
        std::size_t last = folder.find_last_not_of(separators);
        std::size_t cut = last == std::string::npos ? std::string::npos : folder.find_last_of(separators, last);
        if (cut == std::string::npos) return -1;
        folder.erase(cut + 1);
    }
}

// A package larger than the free space would fail part way, with some files replaced and
// the disk full; it fails before its first entry instead.
bool fitsOnDisk(Extraction& x) {
    const std::uint64_t needed = declaredTotal(x.archive);
    long long available = availableSpaceFor(x.destination);
    if (available < 0 || needed <= static_cast<std::uint64_t>(available)) return true;
    x.diskFull = true;
    return reported(platform::failure("the package holds " + std::to_string(needed) + " bytes; the disk of " +
                                      x.destination + " has " + std::to_string(available) + " bytes free"));
}

// What the directory alone can break of the listing is refused before anything is written.
bool matchesListing(Extraction& x) {
    if (!x.listing) return true;
    platform::Result matched = checkListedDirectory(x.archive, *x.listing);
    if (!matched) return reported(x.refuse(matched.reason));
    for (const PackageEntry& file : *x.listing) x.listed.emplace(file.name, &file);
    return true;
}

bool extractAll(Extraction& x) {
    // An archive without entries fails here too: it is no package.
    if (x.archive.directory().entries == 0) return false;
    if (!matchesListing(x) || !fitsOnDisk(x)) return false;
    bool allWritten = true;
    ZipRecord entry;
    int step = 0;
    x.archive.rewind();
    // A refused entry ends a listed unpack: nothing of the package will be installed.
    while (x.refused.empty() && (step = x.archive.nextRecord(entry)) > 0) allWritten &= extractEntry(x, entry);
    // Any other end than after the last record is a damaged directory.
    return allWritten && step == 0;
}

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Unpacks the archive below root, the log naming destination's paths.
StagedPackage extractInto(const std::string& archivePath, const std::string& destination, const std::string& root,
                          bool durable, const std::vector<PackageEntry>* listing) {
    StagedPackage result;
    ArchiveReader archive;
    if (!archive.open(archivePath)) {
        result.unpacked = platform::failure(listing ? notAZipArchive : "the package could not be unpacked");
        if (listing) reported(result.unpacked);
        return result;
    }
    Extraction x{archive, withSlash(destination), withSlash(root), durable};
    x.listing = listing;
    if (!extractAll(x)) {
        const platform::Failure kind = x.diskFull ? platform::Failure::DiskFull : platform::Failure::Failed;
        result.unpacked = platform::failure(x.refused.empty() ? "the package could not be unpacked" : x.refused,
                                            x.refused.empty() ? kind : platform::Failure::Failed);
    }
    result.folders.assign(x.folders.begin(), x.folders.end());
    result.files = std::move(x.files);
    return result;
}

}  // namespace

bool extractPackage(const std::string& archivePath, std::string destination) {
    return extractInto(archivePath, destination, destination, false, nullptr).unpacked.ok;
}

StagedPackage unpackForStaging(const std::string& archivePath, const std::string& destination,
                               const std::string& staging, const std::vector<PackageEntry>* listing) {
    // Where the system flushes a whole file system at once, the caller does that after the last
    // file: far cheaper than one flush per file, each of which commits the file system's journal.
    return extractInto(archivePath, destination, staging, !platform::flushesWholeFileSystems, listing);
}
