// Where the entries of a zip package lie, read from its end of central directory and central
// directory alone, so that chosen entries can be fetched by byte ranges and put together into
// a smaller zip archive of their own that the install reads as it reads a whole package.
//
// An entry's span runs from its local header to the next entry's local header (or to the
// central directory for the last one), so a data descriptor after the data is part of it.
// A package whose entries share a span, or whose central directory is not at its end, cannot
// be fetched entry by entry.
#pragma once

#include "install/zip_directory.h"
#include "platform/result.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Neighbouring spans closer than this are fetched as one range, gap included: a request costs
// more than the gap's bytes.
constexpr std::uint64_t rangeMergeGap = 64 * 1024;

// One entry as the central directory records it, with the bytes the subset archive needs.
struct DirectoryEntry : ZipRecord {
    std::uint64_t spanEnd = 0;  // where the next local header (or the directory) begins
    std::string record;         // the directory record's bytes, as stored
};

// Reads the directory's records (bytes is the whole directory) and the spans they give.
// nullopt with reason when a record does not read, the count differs from directory.entries,
// two entries start at the same offset or a span is too short for its header and data.
std::optional<std::vector<DirectoryEntry>> readCentralDirectory(const std::string& bytes,
                                                                const ZipDirectoryPlace& directory,
                                                                std::string& reason);

// A byte range of the package to fetch: first to last, both included.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size() const { return last - first + 1; }
};

// The ranges that hold the chosen entries' spans, in ascending order, neighbours closer than
// rangeMergeGap merged into one.
std::vector<ByteRange> mergedRanges(const std::vector<const DirectoryEntry*>& chosen);

// Writes the chosen entries into a zip archive of their own, while their spans are fetched in
// ascending order: put() takes consecutive package bytes of each fetched range and keeps the
// chosen spans' bytes; finish() appends the chosen entries' directory records (in the order
// given, each pointing at its new place) and the end records.
class SubsetArchiveWriter {
public:
    // chosen must be sorted by offset; file is open for binary writing and stays the caller's.
    SubsetArchiveWriter(std::FILE* file, std::vector<const DirectoryEntry*> chosen);

    // bytes lie at package offset 'at'; returns false when the file cannot be written.
    bool put(std::uint64_t at, const char* bytes, std::size_t size);
    // Fails when a span did not come whole or the file cannot be written.
    platform::Result finish(const std::vector<const DirectoryEntry*>& directoryOrder);

private:
    std::FILE* m_file;
    std::vector<const DirectoryEntry*> m_chosen;
    std::vector<std::uint64_t> m_newOffsets;
    std::vector<std::uint64_t> m_taken;  // bytes of each span written so far
    std::uint64_t m_written = 0;
    std::size_t m_next = 0;  // the first span that may still take bytes
};
