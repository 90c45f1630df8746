/*
 * Stores the facts that let a partly downloaded package be continued, and checks that the server's
 * answer continues it. The record is five lines in a fixed order, and the writer and reader must
 * agree on that order and on each line's prefix. Reading is strict: a record that is cut short,
 * too long or altered in shape gives nothing. The stored validator goes out with the request for
 * the remaining bytes, and rangeRunsToTheEnd then tests the Content-Range that comes back.
 */
#include "update/resume_record.h"

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The record is a few short lines; anything longer is not one.
constexpr std::size_t mostRecordBytes = 16 * 1024;

bool hasLineEnd(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// A decimal number of digits only, all of the text; nothing otherwise.
std::optional<std::uint64_t> decimalValue(const std::string& text) {
    // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so strtoull cannot
    // overflow. Signs and spaces, which strtoull would accept, are refused by the digit test.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, 10);
}

std::string trimmed(const std::string& text) {
    // Only the ends are trimmed. A space inside a number stays and makes decimalValue refuse it.
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::string ResumeRecord::validator() const {
    // A weak ETag may not go in If-Range: the server would always send the whole file.
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
    // Reached with no ETag or a weak one such as W/"a1", and may itself be empty.
    return lastModified;
}

std::optional<ResumeRecord> readResumeRecord(const std::string& path) {
    std::FILE* file = platform::openFile(path, "rb");
    if (!file) return std::nullopt;
    // One byte more than the limit, so that a file of exactly the limit can be told from a longer
    // one.
    std::vector<char> bytes(mostRecordBytes + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    if (count > mostRecordBytes) return std::nullopt;

    const std::string text(bytes.data(), count);
    const char* names[] = {"version=", "size=", "etag=", "last-modified=", "origin="};
    std::string values[5];
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) {
        const std::string name = names[field];
        const std::size_t end = text.find('\n', at);
        // The first missing, misnamed or unended line ends the reading. An "=" inside a value does
        // no harm, since only the prefix is compared.
        if (end == std::string::npos || text.compare(at, name.size(), name) != 0) return std::nullopt;
        values[field] = text.substr(at + name.size(), end - at - name.size());
        at = end + 1;
    }
    std::optional<std::uint64_t> size = decimalValue(values[1]);
    // Text after the fifth line makes the whole record unreadable, as does a size that is not a
    // plain number.
    if (at != text.size() || !size) return std::nullopt;
    return ResumeRecord{values[0], *size, values[2], values[3], values[4]};
}

platform::Result writeResumeRecord(const std::string& path, const ResumeRecord& record) {
    // The reader splits at line ends, so one inside a value would shift the fields after it.
    // Nothing has been written yet when this fails.
    if (hasLineEnd(record.version) || hasLineEnd(record.etag) || hasLineEnd(record.lastModified) ||
        hasLineEnd(record.origin)) {
        return platform::failure("a line end in the version, a validator or the origin: the part cannot be resumed");
    }
    const std::string text = "version=" + record.version + "\nsize=" + std::to_string(record.size) +
                             "\netag=" + record.etag + "\nlast-modified=" + record.lastModified +
                             "\norigin=" + record.origin + "\n";
    // The old record stays in place until the new one is completely written and closed.
    const std::string partial = path + ".new";
    std::FILE* file = platform::createNewFile(partial);
    if (!file) return platform::lastSystemError();
    platform::Result written;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) written = platform::lastSystemError();
    // Buffered bytes may reach the disk only at close, so a failure here counts as a failed write.
    // The first error is kept when both calls fail.
    if (std::fclose(file) != 0 && written) written = platform::lastSystemError();
    if (written) written = platform::replaceFile(partial, path);
    if (!written) (void)platform::removeFile(partial);  // the failure reported is the write's
    return written;
}

// With first 500 and total 1000, only "bytes 500-999/1000" passes. A range that stops at 998 or
// names another total is refused, as its bytes would not complete the part.
bool rangeRunsToTheEnd(const std::string& contentRange, std::uint64_t first, std::uint64_t total) {
    const std::string range = trimmed(contentRange);
    const std::string unit = "bytes ";
    // Total is tested for 0 before total - 1 is computed below, which would otherwise wrap round.
    if (total == 0 || first >= total || range.compare(0, unit.size(), unit) != 0) return false;
    const std::size_t dash = range.find('-', unit.size());
    const std::size_t slash = range.find('/', unit.size());
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
    std::optional<std::uint64_t> from = decimalValue(trimmed(range.substr(unit.size(), dash - unit.size())));
    std::optional<std::uint64_t> to = decimalValue(trimmed(range.substr(dash + 1, slash - dash - 1)));
    // An unknown total, written "*", is not a number and so fails here.
    std::optional<std::uint64_t> whole = decimalValue(trimmed(range.substr(slash + 1)));
    return from && to && whole && *from == first && *to == total - 1 && *whole == total;
}
