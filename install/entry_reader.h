// Reads the content of an archive's current entry and holds it to what the central directory
// declares. minizip stops inflating at the declared size and says nothing of what was left, so
// the entry is read raw and inflated here: an entry that would give more bytes than declared,
// fewer, or other bytes (checksum) is not whole.
#pragma once

#include <minizip/unzip.h>
#include <zlib.h>

#include <memory>
#include <string>

class EntryReader {
public:
    explicit EntryReader(unzFile zip);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Opens the archive's current entry, whose directory record is info. A failure shows up
    // as the negative result of the first read.
    void open(const unz_file_info64& info);

    // Fills out with up to size bytes of content. Returns the number given (> 0), 0 once the
    // entry has ended, or a negative minizip or zlib code when it cannot be read; the entry
    // then gives nothing more. An entry with more content than declared fails (UNZ_BADZIPFILE)
    // before any byte past the declared size is given out.
    int read(char* out, unsigned size);

    // After read returned 0: true when the entry gave exactly its declared size, its data
    // came to its end there (a deflate stream to its end mark), and the checksum matched.
    bool whole() const;

    // Why the entry failed or is not whole, for the log; empty when it is whole.
    std::string reason() const;

    // Closes the entry; the next open may follow.
    void close();

private:
    int fail(int code, std::string reason);
    int readStored(char* out, unsigned size);
    int readDeflated(char* out, unsigned size);
    int inflateInto(char* out, unsigned size);
    bool refill();
    int checkNothingBeyond();

    unzFile m_zip;
    z_stream m_stream{};
    bool m_open = false;       // minizip holds the entry open
    bool m_inflating = false;  // m_stream holds an inflate state
    std::unique_ptr<unsigned char[]> m_input;
    bool m_deflated = false;
    bool m_ended = false;        // the stored data, or the deflate stream, came to its end
    bool m_inputEnded = false;   // the raw bytes of the entry are used up
    int m_failure = 0;           // the code every read returns after a failure
    ZPOS64_T m_remaining = 0;    // declared bytes not yet given out
    uLong m_crc = 0;
    uLong m_declaredCrc = 0;
    std::string m_reason;
};
