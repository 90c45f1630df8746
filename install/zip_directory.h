// A zip archive's end records and central directory, read by our own code on every system:
// zip64 end records and zip64 extra fields included, whatever the width of long. The install
// reads its packages through it, and the byte-range planner reads a package's last bytes with
// it, so both take an entry for the same thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Bytes at an archive's end that hold the end of central directory record wherever it is (its
// comment is at most 65535 bytes) and, before it, a zip64 locator and a zip64 record.
constexpr std::uint64_t zipTailSize = 22 + 65535 + 20 + 56;

// A directory record's fixed part, and the most one record can take (three 16-bit lengths).
constexpr std::size_t zipRecordHeaderSize = 46;
constexpr std::size_t zipRecordMaxSize = zipRecordHeaderSize + 3 * 65535;

// The format's record signatures and sizes, and the value a 32- or 16-bit field holds when the
// zip64 record carries it: one set for the reader here and the writer of subset archives.
namespace zipformat {
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::size_t zip64EndSize = 56;
constexpr std::uint32_t no32 = 0xffffffff;
constexpr std::uint16_t no16 = 0xffff;
}  // namespace zipformat

struct ZipDirectoryPlace {
    std::uint64_t offset = 0;  // of its first record in the archive
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// Finds the central directory from tail, the last bytes of an archive of archiveSize bytes.
// A zip64 record lying before tail is not read: such an archive fails here. nullopt with reason
// when the tail has no end record, or the directory does not end where the end records begin.
std::optional<ZipDirectoryPlace> findZipDirectory(const std::string& tail, std::uint64_t archiveSize,
                                                  std::string& reason);

// One central directory record, as the launcher installs its entry.
struct ZipRecord {
    std::string storedName;  // as the archive stores it, up to a NUL; the log shows this
    std::string name;        // with "/" between folders
    std::size_t nameLength = 0;  // of the name field as stored, a NUL in it included
    unsigned versionMadeBy = 0;
    unsigned flags = 0;
    unsigned method = 0;
    std::uint32_t crc = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;         // of its local header
    std::size_t offsetField = 0;      // where in the record the local header offset is written
    bool offsetIs64 = false;          // the offset is in the zip64 extra field (8 bytes)
    unsigned mode = 0;       // rwx bits a Unix zipper recorded; 0 when there are none
    bool symlink = false;
    bool folder = false;     // a name ending in "/", or the MS-DOS directory attribute
};

// The length of the record whose fixed part starts at header (zipRecordHeaderSize bytes), or 0
// when it has no record signature.
std::size_t zipRecordLength(const char* header);

// Reads the record of length bytes at bytes (a whole record, as zipRecordLength gives it).
// nullopt when its zip64 extra field does not hold the values its fields ask for.
std::optional<ZipRecord> readZipRecord(const char* bytes, std::size_t length);

// Sets name, mode, symlink and folder from storedName (cut at a NUL), versionMadeBy and
// externalAttributes: the one place that decides what an entry is.
void classifyZipRecord(ZipRecord& record);

// Little-endian fields, read from and written into bytes at a position the caller has checked.
std::uint64_t readZipField(const char* bytes, int width);
void writeZipField(char* bytes, std::uint64_t value, int width);
