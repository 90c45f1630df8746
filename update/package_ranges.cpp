#include "update/package_ranges.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t directorySignature = 0x02014b50;
constexpr std::size_t endSize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndSize = 56;
constexpr std::size_t directoryHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint32_t no32 = 0xffffffff;
constexpr std::uint16_t no16 = 0xffff;

// Little-endian fields, read from text at a position the caller has checked.
std::uint64_t readLe(const std::string& text, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(text[at + i]);
    return value;
}

void writeLe(std::string& text, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) text[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

void appendLe(std::string& text, std::uint64_t value, int bytes) {
    text.append(static_cast<std::size_t>(bytes), '\0');
    writeLe(text, text.size() - bytes, value, bytes);
}

// The end record's position: the last signature whose comment runs exactly to the end.
std::optional<std::size_t> findEndRecord(const std::string& tail) {
    if (tail.size() < endSize) return std::nullopt;
    for (std::size_t at = tail.size() - endSize + 1; at-- > 0;) {
        if (readLe(tail, at, 4) == endSignature && at + endSize + readLe(tail, at + 20, 2) == tail.size()) return at;
    }
    return std::nullopt;
}

// Reads the zip64 end record named by the locator just before the end record at endAt.
bool readZip64End(const std::string& tail, std::uint64_t tailStart, std::size_t endAt, CentralDirectory& directory,
                  std::uint64_t& directoryEnd, std::string& reason) {
    if (endAt < zip64LocatorSize || readLe(tail, endAt - zip64LocatorSize, 4) != zip64LocatorSignature) {
        reason = "the end record asks for a zip64 record that is not there";
        return false;
    }
    const std::uint64_t recordOffset = readLe(tail, endAt - zip64LocatorSize + 8, 8);
    if (recordOffset < tailStart || recordOffset - tailStart + zip64EndSize > endAt - zip64LocatorSize) {
        reason = "the zip64 end record does not lie just before the end record";
        return false;
    }
    const std::size_t at = static_cast<std::size_t>(recordOffset - tailStart);
    if (readLe(tail, at, 4) != zip64EndSignature) {
        reason = "the zip64 end record does not read";
        return false;
    }
    directory.entries = readLe(tail, at + 32, 8);
    directory.size = readLe(tail, at + 40, 8);
    directory.offset = readLe(tail, at + 48, 8);
    directoryEnd = recordOffset;
    return true;
}

// Finds the zip64 extra field's values in a directory record: those of its 32-bit fields that
// hold the all-ones marker, in the order uncompressed size, compressed size, offset.
struct Zip64Values {
    std::size_t compressedAt = 0;  // 0: not in the extra field
    std::size_t offsetAt = 0;
};

bool findZip64Values(const std::string& record, std::size_t extraAt, std::size_t extraLength, bool sizeMarked,
                     bool compressedMarked, bool offsetMarked, Zip64Values& values) {
    for (std::size_t at = extraAt; at + 4 <= extraAt + extraLength;) {
        const std::size_t length = readLe(record, at + 2, 2);
        if (at + 4 + length > extraAt + extraLength) return false;
        if (readLe(record, at, 2) == zip64ExtraId) {
            std::size_t next = at + 4;
            if (sizeMarked) next += 8;
            if (compressedMarked) values.compressedAt = next, next += 8;
            if (offsetMarked) values.offsetAt = next, next += 8;
            return next <= at + 4 + length;
        }
        at += 4 + length;
    }
    return !(sizeMarked || compressedMarked || offsetMarked);
}

// The record at 'at' of the directory, or nullopt when it does not read.
std::optional<DirectoryEntry> readRecord(const std::string& bytes, std::size_t& at) {
    if (bytes.size() - at < directoryHeaderSize || readLe(bytes, at, 4) != directorySignature) return std::nullopt;
    const std::size_t nameLength = readLe(bytes, at + 28, 2);
    const std::size_t extraLength = readLe(bytes, at + 30, 2);
    const std::size_t commentLength = readLe(bytes, at + 32, 2);
    const std::size_t length = directoryHeaderSize + nameLength + extraLength + commentLength;
    if (bytes.size() - at < length) return std::nullopt;
    DirectoryEntry entry;
    entry.record = bytes.substr(at, length);
    at += length;
    const std::string& record = entry.record;
    entry.name = record.substr(directoryHeaderSize, nameLength);
    // A NUL ends a name, as it ends any C path; hosts that separate folders with "\" wrote it.
    entry.name.resize(std::min(entry.name.find('\0'), entry.name.size()));
    const unsigned host = static_cast<unsigned>(readLe(record, 5, 1));
    if (host == 0 || host == 11 || host == 14) std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    entry.compressedSize = readLe(record, 20, 4);
    entry.offset = readLe(record, 42, 4);
    entry.offsetField = 42;
    Zip64Values values;
    if (!findZip64Values(record, directoryHeaderSize + nameLength, extraLength, readLe(record, 24, 4) == no32,
                         entry.compressedSize == no32, entry.offset == no32, values)) {
        return std::nullopt;
    }
    if (values.compressedAt) entry.compressedSize = readLe(record, values.compressedAt, 8);
    if (values.offsetAt) {
        entry.offset = readLe(record, values.offsetAt, 8);
        entry.offsetField = values.offsetAt;
        entry.offsetIs64 = true;
    }
    return entry;
}

// Each entry's span ends where the next one (by offset) begins; the last ends at the directory.
bool setSpans(std::vector<DirectoryEntry>& entries, std::uint64_t directoryOffset, std::string& reason) {
    std::vector<DirectoryEntry*> byOffset;
    for (DirectoryEntry& entry : entries) byOffset.push_back(&entry);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const DirectoryEntry* a, const DirectoryEntry* b) { return a->offset < b->offset; });
    for (std::size_t i = 0; i < byOffset.size(); ++i) {
        DirectoryEntry& entry = *byOffset[i];
        entry.spanEnd = i + 1 < byOffset.size() ? byOffset[i + 1]->offset : directoryOffset;
        const std::uint64_t least = localHeaderSize + entry.name.size() + entry.compressedSize;
        if (entry.spanEnd <= entry.offset || entry.spanEnd - entry.offset < least) {
            reason = "the entry " + entry.name + " shares its bytes with another entry or the directory";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<CentralDirectory> findCentralDirectory(const std::string& tail, std::uint64_t packageSize,
                                                     std::string& reason) {
    std::optional<std::size_t> endAt = findEndRecord(tail);
    if (!endAt || tail.size() > packageSize) {
        reason = "no end of central directory record at the package's end";
        return std::nullopt;
    }
    const std::uint64_t tailStart = packageSize - tail.size();
    CentralDirectory directory;
    directory.entries = readLe(tail, *endAt + 10, 2);
    directory.size = readLe(tail, *endAt + 12, 4);
    directory.offset = readLe(tail, *endAt + 16, 4);
    std::uint64_t directoryEnd = tailStart + *endAt;
    const bool zip64 = directory.entries == no16 || directory.size == no32 || directory.offset == no32;
    if (zip64 && !readZip64End(tail, tailStart, *endAt, directory, directoryEnd, reason)) return std::nullopt;
    if (directory.offset > directoryEnd || directoryEnd - directory.offset != directory.size) {
        reason = "the central directory does not end where the end records begin";
        return std::nullopt;
    }
    return directory;
}

std::optional<std::vector<DirectoryEntry>> readCentralDirectory(const std::string& bytes,
                                                                const CentralDirectory& directory,
                                                                std::string& reason) {
    std::vector<DirectoryEntry> entries;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::optional<DirectoryEntry> entry = readRecord(bytes, at);
        if (!entry) {
            reason = "a central directory record does not read";
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    if (entries.size() != directory.entries) {
        reason = "the central directory holds " + std::to_string(entries.size()) + " records, not " +
                 std::to_string(directory.entries);
        return std::nullopt;
    }
    if (!setSpans(entries, directory.offset, reason)) return std::nullopt;
    return entries;
}

std::vector<ByteRange> mergedRanges(const std::vector<const DirectoryEntry*>& chosen) {
    std::vector<ByteRange> spans;
    for (const DirectoryEntry* entry : chosen) spans.push_back({entry->offset, entry->spanEnd - 1});
    std::sort(spans.begin(), spans.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& span : spans) {
        if (!merged.empty() && span.first <= merged.back().last + rangeMergeGap) {
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

SubsetArchiveWriter::SubsetArchiveWriter(std::FILE* file, std::vector<const DirectoryEntry*> chosen)
    : m_file(file), m_chosen(std::move(chosen)), m_newOffsets(m_chosen.size()), m_taken(m_chosen.size()) {
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < m_chosen.size(); ++i) {
        m_newOffsets[i] = offset;
        offset += m_chosen[i]->spanEnd - m_chosen[i]->offset;
    }
}

bool SubsetArchiveWriter::put(std::uint64_t at, const char* bytes, std::size_t size) {
    const std::uint64_t end = at + size;
    for (std::size_t i = m_next; i < m_chosen.size() && m_chosen[i]->offset < end; ++i) {
        const DirectoryEntry& entry = *m_chosen[i];
        // Only the next byte of a span is taken, so each span is written once and in order.
        const std::uint64_t wanted = entry.offset + m_taken[i];
        if (wanted < at || wanted >= end || wanted >= entry.spanEnd) continue;
        const std::uint64_t count = std::min(end, entry.spanEnd) - wanted;
        if (std::fwrite(bytes + (wanted - at), 1, count, m_file) != count) return false;
        m_taken[i] += count;
        m_written += count;
        if (m_taken[i] == entry.spanEnd - entry.offset && i == m_next) ++m_next;
    }
    return true;
}

platform::Result SubsetArchiveWriter::finish(const std::vector<const DirectoryEntry*>& directoryOrder) {
    std::map<const DirectoryEntry*, std::uint64_t> newOffset;
    for (std::size_t i = 0; i < m_chosen.size(); ++i) {
        if (m_taken[i] != m_chosen[i]->spanEnd - m_chosen[i]->offset) {
            return platform::failure("the bytes of " + m_chosen[i]->name + " did not all come");
        }
        newOffset[m_chosen[i]] = m_newOffsets[i];
    }
    // Each entry moves only towards the start (entries before it are dropped, none added), so
    // a 32-bit offset stays within 32 bits.
    std::string directory;
    for (const DirectoryEntry* entry : directoryOrder) {
        std::string record = entry->record;
        writeLe(record, entry->offsetField, newOffset.at(entry), entry->offsetIs64 ? 8 : 4);
        directory += record;
    }
    const std::uint64_t count = directoryOrder.size();
    const std::uint64_t directoryOffset = m_written;
    std::string ends;
    const bool zip64 = count >= no16 || directory.size() >= no32 || directoryOffset >= no32;
    if (zip64) {
        const std::uint64_t recordOffset = directoryOffset + directory.size();
        appendLe(ends, zip64EndSignature, 4);
        appendLe(ends, zip64EndSize - 12, 8);
        appendLe(ends, 45, 2);
        appendLe(ends, 45, 2);
        appendLe(ends, 0, 8);
        appendLe(ends, count, 8);
        appendLe(ends, count, 8);
        appendLe(ends, directory.size(), 8);
        appendLe(ends, directoryOffset, 8);
        appendLe(ends, zip64LocatorSignature, 4);
        appendLe(ends, 0, 4);
        appendLe(ends, recordOffset, 8);
        appendLe(ends, 1, 4);
    }
    appendLe(ends, endSignature, 4);
    appendLe(ends, 0, 4);
    appendLe(ends, zip64 ? no16 : count, 2);
    appendLe(ends, zip64 ? no16 : count, 2);
    appendLe(ends, zip64 ? no32 : directory.size(), 4);
    appendLe(ends, zip64 ? no32 : directoryOffset, 4);
    appendLe(ends, 0, 2);
    directory += ends;
    if (std::fwrite(directory.data(), 1, directory.size(), m_file) != directory.size()) {
        return platform::failure("cannot write the fetched entries' directory");
    }
    return platform::success();
}
