// How the install reads a zip archive: its central directory through our own reader
// (zip64 included, on every system), record by record, and any bytes of it by offset, through
// two read windows. The walk jumps between the directory and each entry; with one window kept
// on each, a small entry and the records around it cost a copy, and system calls are left for
// refills.
#pragma once

#include "install/zip_directory.h"
#include "platform/result.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class ArchiveReader {
public:
    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the zip archive at path and finds its central directory. Fails when the file is
    // missing or not a zip (no end records, or a directory that does not end where they begin).
    platform::Result open(const std::string& path);

    const ZipDirectoryPlace& directory() const { return m_directory; }

    // The directory's next record, the first after open() or rewind(). 1 for a record, 0 after
    // the last (exactly directory().entries records, ending where the directory ends), -1 for a
    // record that does not read or lies outside the directory.
    int nextRecord(ZipRecord& record);
    void rewind();

    // Reads up to size bytes at offset; the count read, short at the archive's end or an error.
    std::size_t readAt(std::uint64_t offset, char* out, std::size_t size);

private:
    struct Window {
        std::unique_ptr<char[]> bytes;
        std::uint64_t start = 0;  // archive offset of bytes[0]
        std::size_t length = 0;
        unsigned long lastUse = 0;
        bool holds(std::uint64_t offset) const { return offset >= start && offset - start < length; }
    };

    Window* windowAt(std::uint64_t offset);
    Window* fill(std::uint64_t offset);
    void close();

    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    ZipDirectoryPlace m_directory;
    std::uint64_t m_nextRecord = 0;  // archive offset of the next record
    std::uint64_t m_recordsRead = 0;
    std::string m_record;            // the record being read, reused
    Window m_windows[2];
    unsigned long m_uses = 0;
};
