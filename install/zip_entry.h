// One entry of a zip archive's central directory, read as the launcher installs it: the name
// with "/" between folders, the Unix permission bits, and whether it is a folder or a link.
#pragma once

#include <minizip/unzip.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string storedName;  // as the archive stores it; the log shows this
    std::string name;        // with "/" between folders
    ZPOS64_T size = 0;
    unsigned mode = 0;  // rwx bits a Unix zipper recorded; 0 when there are none
    bool symlink = false;
    bool folder = false;
};

// Reads the directory record of the archive's current entry into info and entry, the name
// through nameBuffer (reused from entry to entry). False when the record cannot be read.
bool readZipEntry(unzFile zip, std::vector<char>& nameBuffer, unz_file_info64& info, ZipEntry& entry);

// A buffer that holds every name a zip can store (name lengths are 16 bits).
std::vector<char> zipNameBuffer();
