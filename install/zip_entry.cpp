/*
 * Copies minizip's view of the current entry into the fields classifyZipRecord needs, then lets it
 * decide what the entry is.
 */
#include "install/zip_entry.h"

// The extra byte leaves room for a terminating NUL after the longest name.
std::vector<char> zipNameBuffer() {
    return std::vector<char>(65535 + 1);
}

bool readZipEntry(unzFile zip, std::vector<char>& nameBuffer, unz_file_info64& info, ZipEntry& entry) {
    if (unzGetCurrentFileInfo64(zip, &info, nameBuffer.data(), nameBuffer.size(), nullptr, 0, nullptr, 0) != UNZ_OK) {
        return false;
    }
    entry.storedName.assign(nameBuffer.data(), info.size_filename);
    entry.versionMadeBy = static_cast<unsigned>(info.version);
    entry.externalAttributes = static_cast<std::uint32_t>(info.external_fa);
    entry.size = info.uncompressed_size;
    classifyZipRecord(entry);
    return true;
}
