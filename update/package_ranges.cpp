/*
 * Turns a zip's central directory into entries with byte spans, joins the chosen spans into ranges
 * to fetch, and writes the fetched bytes out as a smaller archive. readCentralDirectory must
 * succeed first, because mergedRanges and SubsetArchiveWriter rely on the spanEnd values it sets.
 * The writer takes bytes through put() in ascending package order, and finish() then adds the
 * directory. They share pointers to the same DirectoryEntry objects, so the vector owning these
 * must stay unchanged until finish() is done.
 */
#include "update/package_ranges.h"

#include <algorithm>
#include <map>

namespace {

using namespace zipformat;
constexpr std::size_t localHeaderSize = 30;

void appendLe(std::string& text, std::uint64_t value, int bytes) {
    text.append(static_cast<std::size_t>(bytes), '\0');
    writeZipField(&text[text.size() - bytes], value, bytes);
}

// The record at 'at' of the directory, or nullopt when it does not read.
std::optional<DirectoryEntry> readRecord(const std::string& bytes, std::size_t& at) {
    // at moves only by a length checked against the rest, so this subtraction cannot wrap; on
    // failure at stays where it was.
    if (bytes.size() - at < zipRecordHeaderSize) return std::nullopt;
    const std::size_t length = zipRecordLength(bytes.data() + at);
    if (length == 0 || bytes.size() - at < length) return std::nullopt;
    std::optional<ZipRecord> record = readZipRecord(bytes.data() + at, length);
    if (!record) return std::nullopt;
    DirectoryEntry entry;
    static_cast<ZipRecord&>(entry) = std::move(*record);
    entry.record = bytes.substr(at, length);
    at += length;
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
        // A lower bound, as the local header's extra field is not counted: a 5-byte name with 100
        // compressed bytes needs at least 135 bytes.
        const std::uint64_t least = localHeaderSize + entry.name.size() + entry.compressedSize;
        // The first test catches equal offsets and keeps the subtraction after it from wrapping.
        if (entry.spanEnd <= entry.offset || entry.spanEnd - entry.offset < least) {
            reason = "the entry " + entry.name + " shares its bytes with another entry or the directory";
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<DirectoryEntry>> readCentralDirectory(const std::string& bytes,
                                                                const ZipDirectoryPlace& directory,
                                                                std::string& reason) {
    std::vector<DirectoryEntry> entries;
    std::size_t at = 0;
    // Empty bytes give no entries, which passes only when directory.entries is 0.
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
    // spanEnd is one past the span while last is included, hence the minus 1; setSpans has made
    // sure that no span is empty.
    for (const DirectoryEntry* entry : chosen) spans.push_back({entry->offset, entry->spanEnd - 1});
    std::sort(spans.begin(), spans.end(), [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    std::vector<ByteRange> merged;
    for (const ByteRange& span : spans) {
        // With the last range ending at 99, a span starting at 65635 joins it (65535 bytes lie
        // between), and one starting at 65636 opens a new range.
        if (!merged.empty() && span.first <= merged.back().last + rangeMergeGap) {
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// Lays the spans end to end: 100-299 and 500-549 get the new offsets 0 and 200. The vectors are
// sized from the member m_chosen, so it must stay declared before them.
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
        // A piece that starts beyond the wanted byte is skipped, so a hole leaves the span short
        // and finish() reports it.
        if (wanted < at || wanted >= end || wanted >= entry.spanEnd) continue;
        // A span 100-299 with 150 bytes taken wants byte 250: a 100-byte piece at 250 gives it 50,
        // and a span starting at 300 is served next from the same piece.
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
        // at() throws for an entry that is not among m_chosen, so both lists must hold the same
        // pointers. Only the copied record is changed.
        writeZipField(&record[entry->offsetField], newOffset.at(entry), entry->offsetIs64 ? 8 : 4);
        directory += record;
    }
    const std::uint64_t count = directoryOrder.size();
    const std::uint64_t directoryOffset = m_written;
    std::string ends;
    // In the end record no16 and no32 mean that the value stands in the zip64 record, so a value
    // equal to them already needs zip64.
    const bool zip64 = count >= no16 || directory.size() >= no32 || directoryOffset >= no32;
    if (zip64) {
        const std::uint64_t recordOffset = directoryOffset + directory.size();
        appendLe(ends, zip64EndSignature, 4);
        // The size field leaves out the signature and itself, 4 + 8 bytes.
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
    // The end records are built apart because their fields need directory.size() without them.
    directory += ends;
    // fwrite may only fill the stream's buffer, so the caller must still check its fclose.
    if (std::fwrite(directory.data(), 1, directory.size(), m_file) != directory.size()) {
        return platform::failure("cannot write the fetched entries' directory");
    }
    return platform::success();
}
