#include "install/entry_reader.h"

#include <algorithm>

namespace {

// Raw bytes arrive from minizip in pieces of up to its own 16 KiB buffer; this takes several.
constexpr unsigned inputSize = 64 * 1024;
constexpr uLong methodStored = 0;
constexpr uLong flagEncrypted = 1;

}  // namespace

EntryReader::EntryReader(unzFile zip) : m_zip(zip), m_input(new unsigned char[inputSize]) {}

EntryReader::~EntryReader() {
    close();
}

void EntryReader::open(const unz_file_info64& info) {
    close();
    m_deflated = info.compression_method == Z_DEFLATED;
    m_ended = m_inputEnded = false;
    m_failure = 0;
    m_remaining = info.uncompressed_size;
    m_crc = crc32(0, nullptr, 0);
    m_declaredCrc = info.crc;
    m_reason.clear();
    m_stream = z_stream{};
    if (info.flag & flagEncrypted) {
        fail(UNZ_BADZIPFILE, "the entry is encrypted");
        return;
    }
    if (!m_deflated && info.compression_method != methodStored) {
        fail(UNZ_BADZIPFILE, "compression method " + std::to_string(info.compression_method) + " is not supported");
        return;
    }
    // Raw: minizip hands over the stored bytes as they lie in the archive.
    int opened = unzOpenCurrentFile2(m_zip, nullptr, nullptr, 1);
    if (opened != UNZ_OK) {
        fail(opened, "the entry's local header does not match its directory record");
        return;
    }
    m_open = true;
    if (m_deflated) {
        // Negative window bits: a bare deflate stream, as zip stores it.
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK) {
            fail(Z_MEM_ERROR, "no memory to inflate the entry");
            return;
        }
        m_inflating = true;
    }
}

int EntryReader::read(char* out, unsigned size) {
    if (m_failure != 0) return m_failure;
    int got = m_deflated ? readDeflated(out, size) : readStored(out, size);
    if (got > 0) {
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got));
        m_remaining -= static_cast<ZPOS64_T>(got);
    }
    return got;
}

bool EntryReader::whole() const {
    return m_failure == 0 && m_remaining == 0 && m_ended && m_crc == m_declaredCrc;
}

std::string EntryReader::reason() const {
    if (m_failure != 0) return m_reason;
    if (m_remaining > 0 || !m_ended) return "the entry's data ends before its declared end";
    if (m_crc != m_declaredCrc) return "the entry's checksum does not match its content";
    return std::string();
}

void EntryReader::close() {
    if (m_inflating) inflateEnd(&m_stream);
    if (m_open) unzCloseCurrentFile(m_zip);
    m_inflating = m_open = false;
}

int EntryReader::fail(int code, std::string reason) {
    // A positive zlib code (a preset dictionary is wanted) is no content either.
    m_failure = code < 0 ? code : Z_DATA_ERROR;
    m_reason = std::move(reason);
    return m_failure;
}

int EntryReader::readStored(char* out, unsigned size) {
    if (m_remaining == 0) return checkNothingBeyond();
    unsigned wanted = static_cast<unsigned>(std::min<ZPOS64_T>(size, m_remaining));
    int got = unzReadCurrentFile(m_zip, out, wanted);
    if (got < 0) return fail(got, "the entry cannot be read");
    if (got == 0) m_ended = true;  // shorter than declared: whole() tells
    return got;
}

int EntryReader::readDeflated(char* out, unsigned size) {
    if (m_remaining == 0) return checkNothingBeyond();
    return inflateInto(out, static_cast<unsigned>(std::min<ZPOS64_T>(size, m_remaining)));
}

// Inflates until size bytes are out, the stream ends, or the entry's raw bytes are used up
// and inflate holds nothing more.
int EntryReader::inflateInto(char* out, unsigned size) {
    m_stream.next_out = reinterpret_cast<Bytef*>(out);
    m_stream.avail_out = size;
    while (m_stream.avail_out > 0 && !m_ended) {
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

bool EntryReader::refill() {
    int got = unzReadCurrentFile(m_zip, m_input.get(), inputSize);
    if (got < 0) {
        fail(got, "the entry cannot be read");
        return false;
    }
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
    int got = m_deflated ? inflateInto(&spare, 1) : unzReadCurrentFile(m_zip, &spare, 1);
    if (got < 0) return m_failure != 0 ? m_failure : fail(got, "the entry cannot be read");
    if (got > 0) return fail(UNZ_BADZIPFILE, "the entry holds more than its declared size");
    if (!m_deflated) m_ended = true;
    return 0;
}
