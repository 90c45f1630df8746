#include "install/extract_package.h"

#include "install/archive_reader.h"
#include "platform/files.h"

#include <minizip/unzip.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Entries pass through this buffer in pieces. A piece that stays in the processor's cache
// between inflating and writing unpacks markedly faster than one large read per entry.
constexpr unsigned dataBufferSize = 256 * 1024;
// A zip stores name lengths in 16 bits, so every name fits whole.
constexpr std::size_t nameBufferSize = 65535 + 1;
// An entry is written to this file in its target's folder, then renamed over the target.
const char* const partialFileName = ".kelvarin-unpack.tmp";

// The "version made by" host and the file-type bits of a Unix zipper's external attributes.
constexpr unsigned madeOnUnix = 3;
constexpr unsigned long unixTypeBits = 0170000;
constexpr unsigned long unixSymlink = 0120000;

struct Entry {
    std::string name;
    ZPOS64_T size = 0;
    unsigned mode = 0;  // rwx bits a Unix zipper recorded; 0 when there are none
    bool symlink = false;
};

struct Extraction {
    unzFile zip;
    std::string destination;  // ends in "/"
    std::unique_ptr<char[]> data{new char[dataBufferSize]};
    std::vector<char> nameBuffer = std::vector<char>(nameBufferSize);
};

bool readEntryInfo(Extraction& x, Entry& entry) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(x.zip, &info, x.nameBuffer.data(), x.nameBuffer.size(), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return false;
    }
    // A NUL inside the stored name ends it, as it would for any C path.
    entry.name.assign(x.nameBuffer.data(), strnlen(x.nameBuffer.data(), info.size_filename));
    entry.size = info.uncompressed_size;
    if ((info.version >> 8) == madeOnUnix) {
        unsigned long attributes = info.external_fa >> 16;
        entry.symlink = (attributes & unixTypeBits) == unixSymlink;
        entry.mode = static_cast<unsigned>(attributes & 0777);  // never setuid, setgid or sticky
    }
    return true;
}

bool hasDotDotComponent(const std::string& name) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) {
            return true;
        }
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Names that, appended to the destination, could reach outside it on some system: a ".."
// component, an absolute name, a drive letter, or a backslash (a separator on Windows).
bool mayLeaveDestination(const std::string& name) {
    if (name.find('\\') != std::string::npos) return true;
    if (!name.empty() && name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    return hasDotDotComponent(name);
}

// Reads the open entry to its end, writing each piece to out when there is one. Returns the
// number of bytes read, or the first negative minizip or zlib code.
long long copyEntry(Extraction& x, std::FILE* out, bool& writeFailed) {
    long long total = 0;
    for (;;) {
        int got = unzReadCurrentFile(x.zip, x.data.get(), dataBufferSize);
        if (got <= 0) return got < 0 ? got : total;
        total += got;
        if (out && !writeFailed && std::fwrite(x.data.get(), 1, got, out) != static_cast<std::size_t>(got)) {
            writeFailed = true;
        }
    }
}

// A failed step's reason goes to the log beside the entry's line.
bool reported(const platform::Result& result) {
    if (!result.ok) std::cout << "\treason: " << result.reason << std::endl;
    return result.ok;
}

void logEntry(const Entry& entry, long long count) {
    std::cout << "Next File: " << entry.name << " | " << count << " bytes" << std::endl;
}

// Creates every folder along target from the destination's own "/" inward, outermost first.
// Returns the log lines, which belong after the entry's own line.
std::string makeFolders(const Extraction& x, const std::string& target) {
    std::string lines;
    for (std::size_t slash = target.find('/', x.destination.size() - 1); slash != std::string::npos;
         slash = target.find('/', slash + 1)) {
        std::string prefix = target.substr(0, slash + 1);
        lines += "MUST MAKE DIRECTORY CALLED: " + prefix + "\n";
        platform::createDirectory(prefix);
    }
    return lines;
}

void printFolderLines(const std::string& lines) {
    if (!lines.empty()) std::cout << lines << std::flush;
}

std::FILE* openPartial(const std::string& path) {
    std::FILE* file = platform::openFile(path, "wb");
    // Pieces are written whole from the data buffer; a stdio buffer would only add a copy.
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

// Skipped entries are still read, so that their line shows the count like any other.
bool skipEntry(Extraction& x, const Entry& entry) {
    bool unused = false;
    logEntry(entry, copyEntry(x, nullptr, unused));
    unzCloseCurrentFile(x.zip);
    return true;
}

bool extractFolder(Extraction& x, const Entry& entry) {
    bool unused = false;
    logEntry(entry, copyEntry(x, nullptr, unused));
    unzCloseCurrentFile(x.zip);
    std::string target = x.destination + entry.name;
    printFolderLines(makeFolders(x, target));
    return platform::pathKind(target) == platform::PathKind::Directory;
}

bool extractFile(Extraction& x, const Entry& entry) {
    std::string target = x.destination + entry.name;
    std::string partial = target.substr(0, target.rfind('/') + 1) + partialFileName;
    std::string folderLines;
    std::FILE* out = openPartial(partial);
    if (!out) {
        folderLines = makeFolders(x, target);
        out = openPartial(partial);
    }
    bool writeFailed = false;
    long long count = copyEntry(x, out, writeFailed);
    logEntry(entry, count);
    printFolderLines(folderLines);
    bool checksumGood = unzCloseCurrentFile(x.zip) == UNZ_OK;
    if (!out) return false;
    writeFailed |= std::fclose(out) != 0;

    bool whole = count >= 0 && static_cast<ZPOS64_T>(count) == entry.size && checksumGood && !writeFailed;
    if (whole && entry.mode != 0) whole = reported(platform::setFileMode(partial, entry.mode));
    // A symlink at the target is replaced, never written through.
    if (whole) whole = reported(platform::replaceFile(partial, target));
    if (!whole) platform::removeFile(partial);
    return whole;
}

bool extractEntry(Extraction& x) {
    // A failed open shows up as a negative count from the first read.
    unzOpenCurrentFile(x.zip);
    Entry entry;
    if (!readEntryInfo(x, entry)) {
        unzCloseCurrentFile(x.zip);
        return false;
    }
    if (entry.symlink || mayLeaveDestination(entry.name)) return skipEntry(x, entry);
    if (entry.name.empty() || entry.name.back() == '/') return extractFolder(x, entry);
    return extractFile(x, entry);
}

bool extractAll(Extraction& x) {
    // An archive without entries fails here too: it is no package.
    if (unzGoToFirstFile(x.zip) != UNZ_OK) return false;
    bool allWritten = true;
    int step = UNZ_OK;
    while (step == UNZ_OK) {
        allWritten &= extractEntry(x);
        step = unzGoToNextFile(x.zip);
    }
    // Any other end than the last entry is a damaged directory record.
    return allWritten && step == UNZ_END_OF_LIST_OF_FILE;
}

}  // namespace

bool extractPackage(const std::string& archivePath, std::string destination) {
    if (destination.empty() || destination.back() != '/') destination += '/';
    ArchiveReader reader;
    unzFile zip = reader.open(archivePath);
    if (!zip) return false;
    Extraction x{zip, destination};
    bool done = extractAll(x);
    unzClose(zip);
    return done;
}
