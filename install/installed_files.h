// The installed game against the signed record it was installed from. Only the files the
// record lists are looked at, by their names in the data folder; files it does not list (saves,
// settings, mods) are never opened, changed or reported. Nothing here writes.
#pragma once

#include "install/package_check.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Names of the listed files that are missing (a symbolic link or a folder counts as missing) or
// whose size is not the listed one, in the record's order. Reads no content: milliseconds for
// thousands of files.
std::vector<std::string> filesOfWrongSize(const std::string& dataFolder, const std::vector<PackageEntry>& entries);

struct ContentCheck {
    bool finished = false;             // every file was read to its end: damaged is the whole answer
    std::vector<std::string> damaged;  // in the record's order
};

// Reads every listed file in full and names those whose SHA-256 is not the listed one (a file
// that cannot be opened, or that is not the listed size, is damaged too), taking at most
// bytesPerSecond from the disk on average (0: as fast as it can). Once stop is true it returns
// within about a tenth of a second, unfinished. dataFolder ends in a separator.
ContentCheck findDamagedContent(const std::string& dataFolder, const std::vector<PackageEntry>& entries,
                                std::uint64_t bytesPerSecond, const std::atomic<bool>& stop);

// The installed record: its file's name in the data folder, its bytes as installed, its files.
struct InstalledRecord {
    std::string name;
    std::string text;
    std::vector<PackageEntry> entries;
};

// findDamagedContent over the record's files, read without the data folder's lock, so that
// another launcher may start and update meanwhile. Damage found that way may be that launcher's
// switch half done, so it counts only once confirmed under the lock: the record file still holds
// the same bytes and the damaged files, read again, still differ. When the lock is held
// elsewhere, or the record changed, the answer is unfinished and names nothing (the next start
// checks again). The lock is held only while the damaged files are read again.
ContentCheck checkInstalledContent(const std::string& dataFolder, const InstalledRecord& record,
                                   std::uint64_t bytesPerSecond, const std::atomic<bool>& stop);
