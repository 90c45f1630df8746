/*
 * Turns one directory record into a checked stream of content. open() validates the entry and
 * finds its stored bytes; read() then passes them through as they are or inflates them, counting
 * down the declared size and updating the checksum. Once the declared size is out, a further
 * read() probes for surplus data, so callers read until 0 before asking whole(). The first failure
 * is kept and returned by later reads until the next open().
 */
#include "install/entry_reader.h"

#include <algorithm>

namespace {

constexpr unsigned inputSize = 64 * 1024;
constexpr unsigned methodStored = 0;
constexpr unsigned methodDeflated = 8;
constexpr unsigned flagEncrypted = 1;
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::size_t localHeaderSize = 30;

}  // namespace

std::string entryFormRefusal(const ZipRecord& record) {
    if (record.flags & flagEncrypted) return "the entry is encrypted";
    if (record.method != methodDeflated && record.method != methodStored) {
        return "compression method " + std::to_string(record.method) + " is not supported";
    }
    return std::string();
}

platform::Result checkEntryForms(const std::string& archivePath) {
    ArchiveReader archive;
    if (!archive.open(archivePath)) return platform::success();
    ZipRecord record;
    // A record that does not read ends the loop just as the last one does, so only the records
    // before it are judged here.
    while (archive.nextRecord(record) > 0) {
        const std::string refusal = entryFormRefusal(record);
        if (!refusal.empty()) return platform::failure(record.name + ": " + refusal, platform::Failure::UnknownFormat);
    }
    return platform::success();
}

EntryReader::EntryReader(ArchiveReader& archive) : m_archive(archive), m_input(new unsigned char[inputSize]) {}

EntryReader::~EntryReader() {
    close();
}

void EntryReader::open(const ZipRecord& record) {
    close();
    m_deflated = record.method == methodDeflated;
    m_ended = m_inputEnded = false;
    m_failure = 0;
    m_remaining = record.size;
    m_crc = crc32(0, nullptr, 0);
    m_declaredCrc = record.crc;
    m_reason.clear();
    // Null allocator fields select zlib's default allocation, and avail_in 0 makes the first
    // inflateInto() call refill.
    m_stream = z_stream{};
    const std::string refusal = entryFormRefusal(record);
    if (!refusal.empty()) {
        fail(Z_DATA_ERROR, refusal);
        return;
    }
    if (!findData(record)) {
        fail(Z_DATA_ERROR, "the entry's local header does not match its directory record");
        return;
    }
    if (m_deflated) {
        // Negative window bits: a bare deflate stream, as zip stores it.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
            fail(Z_MEM_ERROR, "no memory to inflate the entry");
            return;
        }
        m_inflating = true;
    }
}

// The local header must be one, of the record's method and name length; the stored bytes
// follow it and must end before the central directory.
bool EntryReader::findData(const ZipRecord& record) {
    char header[localHeaderSize];
    if (m_archive.readAt(record.offset, header, sizeof header) != sizeof header) return false;
    if (readZipField(header, 4) != localSignature || readZipField(header + 8, 2) != record.method ||
        readZipField(header + 26, 2) != record.nameLength) {
        return false;
    }
    // The extra field's length is taken from the local header, since it may differ from the
    // directory's. With offset 100, a 5-byte name and 4 extra bytes, the data starts at 100 + 30 +
    // 5 + 4 = 139.
    const std::uint64_t dataAt = record.offset + localHeaderSize + readZipField(header + 26, 2) + readZipField(header + 28, 2);
    const std::uint64_t directoryAt = m_archive.directory().offset;
    // The first test keeps the unsigned subtraction in the second from wrapping.
    if (dataAt > directoryAt || directoryAt - dataAt < record.compressedSize) return false;
    m_rawAt = dataAt;
    m_rawRemaining = record.compressedSize;
    return true;
}

// size must be above 0, as callers take a result of 0 for the end. Checksum and remaining count
// advance only by bytes handed out; the probe byte of checkNothingBeyond() never reaches them.
int EntryReader::read(char* out, unsigned size) {
    if (m_failure != 0) return m_failure;
    int got = m_deflated ? readDeflated(out, size) : readStored(out, size);
    if (got > 0) {
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got));
        m_remaining -= static_cast<std::uint64_t>(got);
    }
    return got;
}

// Depends on the final read that returned 0: for a stored entry only that read sets m_ended, even
// when every declared byte is already out.
bool EntryReader::whole() const {
    return m_failure == 0 && m_remaining == 0 && m_ended && m_crc == m_declaredCrc;
}

std::string EntryReader::reason() const {
    if (m_failure != 0) return m_reason;
    if (m_remaining > 0 || !m_ended) return "the entry's data ends before its declared end";
    if (m_crc != m_declaredCrc) return "the entry's checksum does not match its content";
    return std::string();
}

// m_failure and m_reason are kept, so reason() can still explain a failure after close().
// m_inflating limits inflateEnd() to a state that inflateInit2() set up.
void EntryReader::close() {
    if (m_inflating) inflateEnd(&m_stream);
    m_inflating = false;
    m_rawRemaining = 0;
}

// The entry's stored bytes, up to size; 0 once they are used up.
int EntryReader::readRaw(char* out, unsigned size) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_rawRemaining));
    if (wanted == 0) return 0;
    const std::size_t got = m_archive.readAt(m_rawAt, out, wanted);
    // Stored bytes were still due, so getting none is an error and not the end.
    if (got == 0) return fail(Z_ERRNO, "the entry cannot be read");
    m_rawAt += got;
    m_rawRemaining -= got;
    return static_cast<int>(got);
}

int EntryReader::fail(int code, std::string reason) {
    // A positive zlib code (a preset dictionary is wanted) is no content either.
    m_failure = code < 0 ? code : Z_DATA_ERROR;
    m_reason = std::move(reason);
    return m_failure;
}

int EntryReader::readStored(char* out, unsigned size) {
    // Declared 10 but stored 12: ten bytes go out, then the probe finds an eleventh and fails.
    // Declared 10 but stored 8: eight go out, then readRaw() gives 0 with two still owed.
    if (m_remaining == 0) return checkNothingBeyond();
    unsigned wanted = static_cast<unsigned>(std::min<std::uint64_t>(size, m_remaining));
    int got = readRaw(out, wanted);
    if (got < 0) return got;
    if (got == 0) m_ended = true;  // shorter than declared: whole() tells
    return got;
}

int EntryReader::readDeflated(char* out, unsigned size) {
    if (m_remaining == 0) return checkNothingBeyond();
    return inflateInto(out, static_cast<unsigned>(std::min<std::uint64_t>(size, m_remaining)));
}

// Inflates until size bytes are out, the stream ends, or the entry's raw bytes are used up
// and inflate holds nothing more.
int EntryReader::inflateInto(char* out, unsigned size) {
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = size;
    while (m_stream.avail_out > 0 && !m_ended) {
        // A refill that finds no raw bytes left is no failure: inflate is still called, as it may
        // hold output not yet delivered.
        if (m_stream.avail_in == 0 && !m_inputEnded && !refill() && m_failure != 0) return m_failure;
        int status = inflate(&m_stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            m_ended = true;
        } else if (status == Z_BUF_ERROR && m_stream.avail_in == 0) {
            if (m_inputEnded) break;  // the data ends inside the stream: whole() tells
        } else if (status != Z_OK) {
            return fail(status, m_stream.msg ? std::string("the entry's data is damaged: ") + m_stream.msg
                                             : "the entry's data is damaged");
        }
    }
    return static_cast<int>(size - m_stream.avail_out);
}

// Called only when avail_in is 0, so no unread input is overwritten. False means a failed read if
// m_failure is set, otherwise that the raw bytes are used up.
bool EntryReader::refill() {
    int got = readRaw(reinterpret_cast<char*>(m_input.get()), inputSize);
    if (got < 0) return false;
    if (got == 0) {
        m_inputEnded = true;
        return false;
    }
    m_stream.next_in = m_input.get();
    m_stream.avail_in = static_cast<uInt>(got);
    return true;
}

// The declared size is out: one more byte, if the entry has it, makes the entry a lie.
int EntryReader::checkNothingBeyond() {
    if (m_ended) return 0;
    char spare;
    // For a deflate stream this also lets inflate reach the end mark, which yields no byte but
    // sets m_ended.
    int got = m_deflated ? inflateInto(&spare, 1) : readRaw(&spare, 1);
    if (got < 0) return m_failure != 0 ? m_failure : fail(got, "the entry cannot be read");
    if (got > 0) return fail(Z_DATA_ERROR, "the entry holds more than its declared size");
    if (!m_deflated) m_ended = true;
    return 0;
}
