/*
 * Serves byte ranges of a zip file through two refillable buffers and steps through its central
 * directory on top of that. open() locates the directory from the file's tail and sets a cursor;
 * nextRecord() moves that cursor one record at a time and gets its bytes from readAt(), which asks
 * windowAt() for a buffered hit and fill() on a miss. Reads by offset share the buffers but leave
 * the cursor alone, so entries can be read between two records.
 */
#include "install/archive_reader.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>

namespace {

// Big enough that a small entry and its header arrive with one refill; small enough that the
// refill after each jump between the directory and an entry stays cheap.
constexpr std::size_t windowSize = 64 * 1024;

}  // namespace

ArchiveReader::ArchiveReader() {
    for (Window& window : m_windows) window.bytes.reset(new char[windowSize]);
}

ArchiveReader::~ArchiveReader() {
    close();
}

// Zero lengths make both windows miss, so bytes of a previous archive cannot answer a read of the
// next one; the buffers stay allocated.
void ArchiveReader::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    for (Window& window : m_windows) window.length = 0;
}

platform::Result ArchiveReader::open(const std::string& path) {
    close();
    m_file = platform::openFile(path, "rb");
    if (!m_file) return platform::failure("not a zip archive: " + platform::lastSystemError().reason);
    const long long size = platform::openFileSize(m_file);
    if (size < 0) return platform::failure("not a zip archive: " + platform::lastSystemError().reason);
    // fill() refuses offsets at or past m_size, so it must be set before the tail is read.
    m_size = static_cast<std::uint64_t>(size);
    std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(m_size, zipTailSize)), '\0');
    if (readAt(m_size - tail.size(), &tail[0], tail.size()) != tail.size()) {
        return platform::failure("not a zip archive: its end cannot be read");
    }
    std::string reason;
    std::optional<ZipDirectoryPlace> directory = findZipDirectory(tail, m_size, reason);
    if (!directory) return platform::failure("not a zip archive: " + reason);
    m_directory = *directory;
    rewind();
    return platform::success();
}

void ArchiveReader::rewind() {
    m_nextRecord = m_directory.offset;
    m_recordsRead = 0;
}

int ArchiveReader::nextRecord(ZipRecord& record) {
    const std::uint64_t end = m_directory.offset + m_directory.size;
    // The count alone does not end the walk: the last record must also stop exactly at the
    // directory's end, else the result is -1.
    if (m_recordsRead == m_directory.entries) return m_nextRecord == end ? 0 : -1;
    char header[zipRecordHeaderSize];
    // m_nextRecord does not pass end, because a record longer than what is left is refused below,
    // so the unsigned subtraction cannot wrap.
    if (end - m_nextRecord < zipRecordHeaderSize || readAt(m_nextRecord, header, sizeof header) != sizeof header) {
        return -1;
    }
    const std::size_t length = zipRecordLength(header);
    if (length == 0 || end - m_nextRecord < length) return -1;
    m_record.resize(length);
    if (readAt(m_nextRecord, &m_record[0], length) != length) return -1;
    std::optional<ZipRecord> read = readZipRecord(m_record.data(), length);
    if (!read) return -1;
    record = std::move(*read);
    m_nextRecord += length;
    ++m_recordsRead;
    return 1;
}

// One read may mix sources: with the first 10 KiB of a 100 KiB read buffered, those are copied,
// and the other 90 KiB, being at least a window's size, bypass the windows.
std::size_t ArchiveReader::readAt(std::uint64_t offset, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        Window* window = windowAt(offset + done);
        if (!window && size - done >= windowSize) {
            // A read as large as a window goes straight to the caller: a window would only copy.
            const std::size_t got = m_file ? platform::readFileAt(m_file, offset + done, out + done, size - done) : 0;
            return done + got;
        }
        if (!window && !(window = fill(offset + done))) break;
        const std::size_t at = static_cast<std::size_t>(offset + done - window->start);
        const std::size_t count = std::min(window->length - at, size - done);
        std::memcpy(out + done, window->bytes.get() + at, count);
        done += count;
    }
    return done;
}

ArchiveReader::Window* ArchiveReader::windowAt(std::uint64_t offset) {
    for (Window& window : m_windows) {
        if (window.holds(offset)) {
            window.lastUse = ++m_uses;
            return &window;
        }
    }
    return nullptr;
}

// Refills the window used least recently, from offset.
ArchiveReader::Window* ArchiveReader::fill(std::uint64_t offset) {
    Window& window = m_windows[0].lastUse <= m_windows[1].lastUse ? m_windows[0] : m_windows[1];
    window.start = offset;
    // A refill that gets nothing leaves length 0, so the old bytes are not taken for data at the
    // new start.
    window.length = m_file && offset < m_size ? platform::readFileAt(m_file, offset, window.bytes.get(), windowSize) : 0;
    window.lastUse = ++m_uses;
    return window.length > 0 ? &window : nullptr;
}
