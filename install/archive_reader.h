// How the package extraction reads its archive: minizip over the C runtime's file functions,
// through two read windows of our own. minizip seeks before every read, even when the stream is
// already there, and jumps between the central directory and each entry; with one window kept
// on each, a seek costs nothing and a read is a copy, and system calls are left for refills.
#pragma once

#include <minizip/unzip.h>

#include <cstdio>
#include <memory>
#include <string>

class ArchiveReader {
public:
    ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Opens the zip archive at path; nullptr when it is missing or not a zip. The reader must
    // outlive the returned handle (close it with unzClose first). One archive at a time.
    unzFile open(const std::string& path);

private:
    static voidpf ZCALLBACK openFile(voidpf opaque, const void* path, int mode);
    static uLong ZCALLBACK readFile(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static ZPOS64_T ZCALLBACK tellFile(voidpf opaque, voidpf stream);
    static long ZCALLBACK seekFile(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);

    struct Window {
        std::unique_ptr<char[]> bytes;
        ZPOS64_T start = 0;  // archive offset of bytes[0]
        std::size_t length = 0;
        unsigned long lastUse = 0;
        bool holds(ZPOS64_T offset) const { return offset >= start && offset < start + length; }
    };

    uLong read(std::FILE* file, char* out, uLong size);
    Window* windowAt(ZPOS64_T offset);
    Window* fill(std::FILE* file);
    bool placeFile(std::FILE* file, ZPOS64_T offset);

    zlib_filefunc64_def m_defaults;
    Window m_windows[2];
    unsigned long m_uses = 0;
    ZPOS64_T m_position = 0;      // where minizip reads next
    ZPOS64_T m_filePosition = 0;  // where the C stream stands
};
