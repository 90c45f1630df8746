// Checking an update package against the list of files it was published with: whole, before any
// of it is unpacked, or its directory only, for an unpack that checks each entry's content.
#pragma once

#include "install/archive_reader.h"
#include "install/zip_directory.h"
#include "platform/result.h"

#include <cstdint>
#include <string>
#include <vector>

// A file of a package as its publisher listed it.
struct PackageEntry {
    std::string sha256;  // lowercase hex of the content
    std::uint64_t size = 0;
    unsigned mode = 0;   // Unix permission bits
    std::string name;    // as the zip names it
};

// Why a directory record does not describe the listed file: it makes the entry a folder or a
// link, or gives it another size or permission bits. Empty when it describes it.
std::string listedFileMismatch(const ZipRecord& record, const PackageEntry& listed);

// The reasons a listed file's content is refused for: it does not read whole (its size, its
// data's end or its checksum) or its SHA-256 is not the listed one.
std::string listedContentDamaged(const std::string& name);
std::string listedContentDiffers(const std::string& name);

// What a listing check says of a package that does not open as a zip archive.
constexpr const char* notAZipArchive = "not a zip archive";

// The rules of checkPackageEntries that the directory alone can break: every file entry listed
// by its name, size and permission bits, as a plain file, and every listed file present. No
// content is read: a caller that reads each entry anyway holds it to its listed SHA-256 itself.
platform::Result checkListedDirectory(ArchiveReader& archive, const std::vector<PackageEntry>& listed);

// Reads every entry of the zip archive at archivePath: each file entry must be listed (by its
// name) with its size, permission bits and SHA-256, and every listed file must be in the
// archive. Folder entries are not listed; an entry by a listed name must be a plain file. A failure names the first entry that broke a rule.
platform::Result checkPackageEntries(const std::string& archivePath, const std::vector<PackageEntry>& listed);
