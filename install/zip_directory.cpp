/*
 * Reads a zip archive's directory from raw bytes in two stages. findZipDirectory works backwards
 * from the archive's last bytes: end record first, then the zip64 record if a field asks for it,
 * then a check that the directory ends exactly where those records begin. readZipRecord then takes
 * one directory record at a time, cut to the length zipRecordLength gives, swaps in zip64 values
 * where the 32-bit fields are marked, and lets classifyZipRecord decide what the entry is. Nothing
 * here opens a file or keeps state between calls.
 */
#include "install/zip_directory.h"

#include <algorithm>

namespace {

using namespace zipformat;
constexpr std::uint32_t directorySignature = 0x02014b50;
constexpr std::size_t endSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::uint16_t zip64ExtraId = 0x0001;

// The "version made by" hosts: zippers on MS-DOS, NTFS and VFAT write "\" between folders;
// a Unix zipper keeps the file type and permission bits in the external attributes' high half.
constexpr unsigned madeOnMsDos = 0;
constexpr unsigned madeOnUnix = 3;
constexpr unsigned madeOnNtfs = 11;
constexpr unsigned madeOnVfat = 14;
constexpr std::uint32_t unixTypeBits = 0170000;
constexpr std::uint32_t unixSymlink = 0120000;
// The MS-DOS attribute that every zipper sets on a folder entry, with or without a final "/".
constexpr std::uint32_t msDosDirectory = 0x10;

// Checks no bounds: the caller must know that at + width lies within text.
std::uint64_t field(const std::string& text, std::size_t at, int width) {
    return readZipField(text.data() + at, width);
}

// The end record's position: the last signature whose comment runs exactly to the end.
std::optional<std::size_t> findEndRecord(const std::string& tail) {
    if (tail.size() < endSize) return std::nullopt;
    // Starts at the last position where a whole record fits and walks back to 0. In a 30-byte tail
    // it starts at 8, where the comment length must be 0; a record at 0 must state a comment of 8
    // bytes. Signature bytes that merely occur inside a comment are passed over unless their
    // length field fits too.
    for (std::size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (field(tail, at, 4) == endSignature && at + endSize + field(tail, at + 20, 2) == tail.size()) return at;
    }
    return std::nullopt;
}

// Reads the zip64 end record named by the locator just before the end record at endAt.
bool readZip64End(const std::string& tail, std::uint64_t tailStart, std::size_t endAt, ZipDirectoryPlace& directory,
                  std::uint64_t& directoryEnd, std::string& reason) {
    if (endAt < zip64LocatorSize || field(tail, endAt - zip64LocatorSize, 4) != zip64LocatorSignature) {
        reason = "the end record asks for a zip64 record that is not there";
        return false;
    }
    const std::size_t locatorAt = endAt - zip64LocatorSize;
    const std::uint64_t recordOffset = field(tail, locatorAt + 8, 8);
    // Compared as distances inside the tail, so that no offset can wrap around.
    if (recordOffset < tailStart || locatorAt < zip64EndSize || recordOffset - tailStart > locatorAt - zip64EndSize) {
        reason = "the zip64 end record does not lie just before the end record";
        return false;
    }
    // The distance check above leaves at least zip64EndSize bytes between here and the locator, so
    // the reads below stay inside the tail.
    const std::size_t at = static_cast<std::size_t>(recordOffset - tailStart);
    if (field(tail, at, 4) != zip64EndSignature) {
        reason = "the zip64 end record does not read";
        return false;
    }
    directory.entries = field(tail, at + 32, 8);
    directory.size = field(tail, at + 40, 8);
    directory.offset = field(tail, at + 48, 8);
    // With a zip64 record the directory has to end where that record starts, not at the ordinary
    // end record.
    directoryEnd = recordOffset;
    return true;
}

// Where the zip64 extra field holds the values of those 32-bit fields that carry the all-ones
// marker, in the order size, compressed size, offset (0: not there).
struct Zip64Values {
    std::size_t sizeAt = 0;
    std::size_t compressedAt = 0;
    std::size_t offsetAt = 0;
};

// Positions are counted from the record's start, so a found value is never at 0, and 0 can mean
// absent. False when a block overruns the extra field or a marked value is missing.
bool findZip64Values(const char* record, std::size_t extraAt, std::size_t extraLength, bool sizeMarked,
                     bool compressedMarked, bool offsetMarked, Zip64Values& values) {
    for (std::size_t at = extraAt; at + 4 <= extraAt + extraLength;) {
        const std::size_t length = readZipField(record + at + 2, 2);
        if (at + 4 + length > extraAt + extraLength) return false;
        if (readZipField(record + at, 2) == zip64ExtraId) {
            // Only marked fields take up room, so positions shift with the marks. With size and
            // offset marked but not compressed size, size is at at + 4 and offset at at + 12, and
            // the block must hold at least 16 bytes. The return checks this before anyone reads
            // the values.
            std::size_t next = at + 4;
            if (sizeMarked) values.sizeAt = next, next += 8;
            if (compressedMarked) values.compressedAt = next, next += 8;
            if (offsetMarked) values.offsetAt = next, next += 8;
            return next <= at + 4 + length;
        }
        at += 4 + length;
    }
    // With no zip64 block, the record is good only if no field asked for one.
    return !(sizeMarked || compressedMarked || offsetMarked);
}

bool separatesWithBackslash(unsigned host) {
    return host == madeOnMsDos || host == madeOnNtfs || host == madeOnVfat;
}

}  // namespace

std::uint64_t readZipField(const char* bytes, int width) {
    std::uint64_t value = 0;
    // Goes from the highest byte down: bytes 34 12 (hex) give 0x12, then 0x1234. The cast to
    // unsigned char keeps a byte of 0x80 or more from being sign-extended over the rest.
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Bits of value above width bytes are dropped without notice, so the caller must choose a width
// that holds it.
void writeZipField(char* bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xff);
}

void classifyZipRecord(ZipRecord& entry) {
    // A NUL ends a name, as it ends any C path.
    entry.storedName.resize(std::min(entry.storedName.find('\0'), entry.storedName.size()));
    entry.name = entry.storedName;
    // The high byte is the host: 0x031e gives 3, a Unix zipper.
    const unsigned host = entry.versionMadeBy >> 8;
    // Other hosts keep the backslash, since on Unix it can be an ordinary character in a file
    // name.
    if (separatesWithBackslash(host)) std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    entry.mode = 0;
    entry.symlink = false;
    if (host == madeOnUnix) {
        const std::uint32_t attributes = entry.externalAttributes >> 16;
        entry.symlink = (attributes & unixTypeBits) == unixSymlink;
        entry.mode = attributes & 0777;  // never setuid, setgid or sticky
    }
    // Tested after the separators are replaced, so "maps\" from an MS-DOS zipper counts as a
    // folder. The empty test must come first, because back() needs a character.
    entry.folder = entry.name.empty() || entry.name.back() == '/' || (entry.externalAttributes & msDosDirectory) != 0;
}

std::optional<ZipDirectoryPlace> findZipDirectory(const std::string& tail, std::uint64_t archiveSize,
                                                  std::string& reason) {
    std::optional<std::size_t> endAt = findEndRecord(tail);
    // A tail longer than the archive would make the subtraction below wrap around.
    if (!endAt || tail.size() > archiveSize) {
        reason = "no end of central directory record at the package's end";
        return std::nullopt;
    }
    const std::uint64_t tailStart = archiveSize - tail.size();
    ZipDirectoryPlace directory;
    directory.entries = field(tail, *endAt + 10, 2);
    directory.size = field(tail, *endAt + 12, 4);
    directory.offset = field(tail, *endAt + 16, 4);
    std::uint64_t directoryEnd = tailStart + *endAt;
    // One marked field is enough to take all three values from the zip64 record.
    const bool zip64 = directory.entries == no16 || directory.size == no32 || directory.offset == no32;
    if (zip64 && !readZip64End(tail, tailStart, *endAt, directory, directoryEnd, reason)) return std::nullopt;
    // The first comparison keeps the unsigned subtraction from wrapping. With the end records at
    // 978 and an offset of 900, only a size of 78 passes.
    if (directory.offset > directoryEnd || directoryEnd - directory.offset != directory.size) {
        reason = "the central directory does not end where the end records begin";
        return std::nullopt;
    }
    return directory;
}

std::size_t zipRecordLength(const char* header) {
    if (readZipField(header, 4) != directorySignature) return 0;
    // Fixed part plus name, extra field and comment: lengths of 9, 28 and 0 give 46 + 9 + 28 = 83.
    return zipRecordHeaderSize + readZipField(header + 28, 2) + readZipField(header + 30, 2) +
           readZipField(header + 32, 2);
}

std::optional<ZipRecord> readZipRecord(const char* record, std::size_t length) {
    // The size test comes first because zipRecordLength reads the fixed part. Once the lengths
    // agree, the name and the extra field lie wholly inside the record.
    if (length < zipRecordHeaderSize || zipRecordLength(record) != length) return std::nullopt;
    const std::size_t nameLength = readZipField(record + 28, 2);
    const std::size_t extraLength = readZipField(record + 30, 2);
    ZipRecord entry;
    entry.versionMadeBy = static_cast<unsigned>(readZipField(record + 4, 2));
    entry.flags = static_cast<unsigned>(readZipField(record + 8, 2));
    entry.method = static_cast<unsigned>(readZipField(record + 10, 2));
    entry.crc = static_cast<std::uint32_t>(readZipField(record + 16, 4));
    entry.compressedSize = readZipField(record + 20, 4);
    entry.size = readZipField(record + 24, 4);
    entry.externalAttributes = static_cast<std::uint32_t>(readZipField(record + 38, 4));
    entry.offset = readZipField(record + 42, 4);
    // Holds for a 4-byte offset in the fixed part; a zip64 offset moves it into the extra field
    // below and sets offsetIs64.
    entry.offsetField = 42;
    Zip64Values values;
    if (!findZip64Values(record, zipRecordHeaderSize + nameLength, extraLength, entry.size == no32,
                         entry.compressedSize == no32, entry.offset == no32, values)) {
        return std::nullopt;
    }
    if (values.sizeAt) entry.size = readZipField(record + values.sizeAt, 8);
    if (values.compressedAt) entry.compressedSize = readZipField(record + values.compressedAt, 8);
    if (values.offsetAt) {
        entry.offset = readZipField(record + values.offsetAt, 8);
        entry.offsetField = values.offsetAt;
        entry.offsetIs64 = true;
    }
    // Kept from the header because classifyZipRecord may shorten storedName at a NUL.
    entry.nameLength = nameLength;
    entry.storedName.assign(record + zipRecordHeaderSize, nameLength);
    classifyZipRecord(entry);
    return entry;
}
