#include "install/archive_reader.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>

namespace {

// Big enough that a small entry and its header arrive with one refill; small enough that the
// refill after each jump between the directory and an entry stays cheap.
constexpr std::size_t windowSize = 64 * 1024;
constexpr ZPOS64_T unknownPosition = ~ZPOS64_T(0);

ArchiveReader& readerOf(voidpf opaque) {
    return *static_cast<ArchiveReader*>(opaque);
}

// minizip's open modes as fopen writes them.
const char* openMode(int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) return "rb";
    return (mode & ZLIB_FILEFUNC_MODE_EXISTING) ? "r+b" : "wb";
}

}  // namespace

ArchiveReader::ArchiveReader() {
    for (Window& window : m_windows) window.bytes.reset(new char[windowSize]);
    fill_fopen64_filefunc(&m_defaults);
}

unzFile ArchiveReader::open(const std::string& path) {
    zlib_filefunc64_def functions = m_defaults;
    functions.zopen64_file = openFile;
    functions.zread_file = readFile;
    functions.ztell64_file = tellFile;
    functions.zseek64_file = seekFile;
    functions.opaque = this;  // minizip's own functions, still used for the rest, ignore it
    return unzOpen2_64(path.c_str(), &functions);
}

voidpf ZCALLBACK ArchiveReader::openFile(voidpf opaque, const void* path, int mode) {
    ArchiveReader& self = readerOf(opaque);
    // The platform's open, not minizip's fopen: the path is UTF-8 on every system.
    voidpf stream = platform::openFile(static_cast<const char*>(path), openMode(mode));
    // The windows do the buffering; a buffer in stdio would only add a copy.
    if (stream) std::setvbuf(static_cast<std::FILE*>(stream), nullptr, _IONBF, 0);
    for (Window& window : self.m_windows) window.length = 0;
    self.m_position = self.m_filePosition = 0;
    return stream;
}

uLong ZCALLBACK ArchiveReader::readFile(voidpf opaque, voidpf stream, void* buffer, uLong size) {
    return readerOf(opaque).read(static_cast<std::FILE*>(stream), static_cast<char*>(buffer), size);
}

ZPOS64_T ZCALLBACK ArchiveReader::tellFile(voidpf opaque, voidpf) {
    return readerOf(opaque).m_position;
}

long ZCALLBACK ArchiveReader::seekFile(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    ArchiveReader& self = readerOf(opaque);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        self.m_position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        self.m_position += offset;
        return 0;
    default:  // from the end: only while looking for the end record
        if (self.m_defaults.zseek64_file(opaque, stream, offset, origin) != 0) return -1;
        self.m_position = self.m_filePosition = self.m_defaults.ztell64_file(opaque, stream);
        return 0;
    }
}

uLong ArchiveReader::read(std::FILE* file, char* out, uLong size) {
    uLong done = 0;
    while (done < size) {
        // minizip reads at most 16 KiB at a time, so every read goes through a window.
        Window* window = windowAt(m_position);
        if (!window && !(window = fill(file))) break;
        std::size_t offset = static_cast<std::size_t>(m_position - window->start);
        std::size_t count = std::min<std::size_t>(window->length - offset, size - done);
        std::memcpy(out + done, window->bytes.get() + offset, count);
        done += count;
        m_position += count;
    }
    return done;
}

ArchiveReader::Window* ArchiveReader::windowAt(ZPOS64_T offset) {
    for (Window& window : m_windows) {
        if (window.holds(offset)) {
            window.lastUse = ++m_uses;
            return &window;
        }
    }
    return nullptr;
}

// Refills the window used least recently, from the current position.
ArchiveReader::Window* ArchiveReader::fill(std::FILE* file) {
    Window& window = m_windows[0].lastUse <= m_windows[1].lastUse ? m_windows[0] : m_windows[1];
    window.length = 0;
    if (!placeFile(file, m_position)) return nullptr;
    window.start = m_position;
    window.length = std::fread(window.bytes.get(), 1, windowSize, file);
    window.lastUse = ++m_uses;
    // After a short read (the end, or an error) the stream's position is not to be trusted.
    m_filePosition = window.length == windowSize ? m_filePosition + windowSize : unknownPosition;
    return window.length > 0 ? &window : nullptr;
}

bool ArchiveReader::placeFile(std::FILE* file, ZPOS64_T offset) {
    if (offset == m_filePosition) return true;
    if (m_defaults.zseek64_file(this, file, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) return false;
    m_filePosition = offset;
    return true;
}
