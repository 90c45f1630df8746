// Unpacking an update package (a zip archive) into the data folder.
#pragma once

#include <string>

// Unpacks every entry of the zip archive at archivePath into destination, in the order of the
// archive's central directory. "/" is appended to destination unless it already ends in one.
// Missing folders are created, files of the same name are replaced, nothing is deleted.
// Logs "Next File: <name> | <count> bytes" per entry and "MUST MAKE DIRECTORY CALLED: <prefix>"
// per folder step, each flushed.
//
// Entries whose names could lead outside the destination (a ".." component, an absolute name,
// a drive letter, a backslash) and symbolic links are logged and skipped. A file entry is
// written to a temporary file beside its target and renamed over it only once it was read
// whole with a good checksum, so a failed entry leaves an existing file as it was.
//
// Returns true when the archive opened and every entry that was not skipped was written whole;
// false when the archive is missing, not a zip, without entries or with a damaged directory,
// or when any entry could not be read or written. The walk goes on past a
// failed entry, so the others still land.
bool extractPackage(const std::string& archivePath, std::string destination);
