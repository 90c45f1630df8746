// Unpacking an update package (a zip archive) into the data folder.
#pragma once

#include "install/package_check.h"
#include "platform/result.h"

#include <string>
#include <vector>

// Unpacks every entry of the zip archive at archivePath into destination, in the order of the
// archive's central directory. "/" is appended to destination unless it already ends in one.
// Missing folders are created, files of the same name are replaced, nothing is deleted but a
// file inside the destination that stands where the package needs a folder. Logs
// "Next File: <name> | <count> bytes" per entry (the name as stored) and
// "MUST MAKE DIRECTORY CALLED: <prefix>" per folder step, each flushed; a failed entry or
// folder adds one "\treason: <text>" line.
//
// Names from an MS-DOS, NTFS or VFAT host have "\" read as "/"; a name ending in "/" or with
// the MS-DOS directory attribute is a folder entry. Entries whose names could lead outside the
// destination (a ".." component, an absolute name, a drive letter, a backslash where the
// system separates folders with it) and symbolic links are logged, not unpacked, and fail the
// run. A file entry whose target does not exist yet is created there exclusively (never through
// a link) and removed again when it fails; one whose target exists is written to a temporary
// file beside it and renamed over it only once it was read whole: exactly its declared size
// (never a byte more is written) with a good checksum, so a failed entry leaves an existing file
// as it was, and no failed entry leaves a file where there was none.
//
// Names whose first component is one of the install's work names are refused too (the rules are
// entryNameRefusal's, which the install journal's names obey as well).
//
// Before the first entry the declared sizes are added up; when they exceed the free space of
// the destination's disk, nothing is written and the run fails.
//
// Returns true when the archive opened and every entry was unpacked whole; false when the
// archive is missing, not a zip, without entries, larger than the free space or with a
// damaged directory, or when any entry was refused or could not be read or written. The walk
// goes on past a failed entry, so the others still land.
bool extractPackage(const std::string& archivePath, std::string destination);

// What an unpack into a staging folder leaves for the switch into the data folder.
struct StagedPackage {
    // As extractPackage's result; DiskFull when it failed (also) for want of disk space. Each
    // entry's reason is logged already.
    platform::Result unpacked;
    std::vector<std::string> folders;  // every folder the entries need, relative, a folder before those in it
    std::vector<std::string> files;    // every file entry's relative name, in the archive's order
};

// Unpacks as extractPackage does, with the same checks, but below staging: the log names the
// paths in destination as extractPackage would ("MUST MAKE DIRECTORY CALLED" lines only where
// a folder is missing in destination too), and nothing in destination outside staging is
// touched. Where the system cannot flush a whole file system at once
// (platform::flushesWholeFileSystems), each file is flushed to the disk before it is closed.
//
// With a listing (the files the package was published with), the package is held to it as
// checkPackageEntries holds it, while it is unpacked, so that it is read once: what the
// directory alone breaks (a file not listed, a listed one missing, another size, mode or kind)
// is refused before anything is written; each file's SHA-256 is taken from the pieces as they
// are written, and a file that does not read whole or is not the listed content is refused and
// removed from the staging. The first refusal ends the unpack; it is logged as the entry's
// reason line and is the failure's reason, with checkPackageEntries's words.
StagedPackage unpackForStaging(const std::string& archivePath, const std::string& destination,
                               const std::string& staging, const std::vector<PackageEntry>* listing = nullptr);
