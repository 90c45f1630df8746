// Reads the content of an archive's entry and holds it to what the central directory declares:
// the entry's stored bytes (its compressed size, after its local header) are read raw and
// inflated here, and an entry that would give more bytes than declared, fewer, or other bytes
// (checksum) is not whole.
#pragma once

#include "install/archive_reader.h"

#include <zlib.h>

#include <memory>
#include <string>

// Why this reader cannot read the entry of record at all (encrypted, or compressed by a method
// other than stored or deflate); empty when it can. Decided by the directory alone, so a whole
// package can be judged before any of it is unpacked.
std::string entryFormRefusal(const ZipRecord& record);

// The first entry of the archive at archivePath that entryFormRefusal refuses, as an
// UnknownFormat failure naming the entry and why; success when every entry can be read, and
// also when the archive or its directory does not read (the unpack reports those).
platform::Result checkEntryForms(const std::string& archivePath);

class EntryReader {
public:
    explicit EntryReader(ArchiveReader& archive);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Opens the entry whose directory record is record. A failure shows up as the negative
    // result of the first read.
    void open(const ZipRecord& record);

    // Fills out with up to size bytes of content. Returns the number given (> 0), 0 once the
    // entry has ended, or a negative zlib code when it cannot be read (Z_DATA_ERROR for an
    // entry that breaks the format, Z_ERRNO for a failed read); the entry then gives nothing
    // more. An entry with more content than declared fails before any byte past the declared
    // size is given out.
    int read(char* out, unsigned size);

    // After read returned 0: true when the entry gave exactly its declared size, its data
    // came to its end there (a deflate stream to its end mark), and the checksum matched.
    bool whole() const;

    // Why the entry failed or is not whole, for the log; empty when it is whole.
    std::string reason() const;

    // Ends the entry; the next open may follow.
    void close();

private:
    int fail(int code, std::string reason);
    int readStored(char* out, unsigned size);
    int readDeflated(char* out, unsigned size);
    int inflateInto(char* out, unsigned size);
    bool refill();
    int checkNothingBeyond();
    bool findData(const ZipRecord& record);
    int readRaw(char* out, unsigned size);

    ArchiveReader& m_archive;
    z_stream m_stream{};
    bool m_inflating = false;  // m_stream holds an inflate state
    std::uint64_t m_rawAt = 0;         // archive offset of the next stored byte
    std::uint64_t m_rawRemaining = 0;  // stored bytes not yet read
    std::unique_ptr<unsigned char[]> m_input;
    bool m_deflated = false;
    bool m_ended = false;        // the stored data, or the deflate stream, came to its end
    bool m_inputEnded = false;   // the raw bytes of the entry are used up
    int m_failure = 0;           // the code every read returns after a failure
    std::uint64_t m_remaining = 0;  // declared bytes not yet given out
    uLong m_crc = 0;
    uLong m_declaredCrc = 0;
    std::string m_reason;
};
