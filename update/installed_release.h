// The signed release record the installed game came with (release.txt in the data folder), read
// back to check the installed files against it and to repair them from its package.
#pragma once

#include "install/installed_files.h"
#include "update/release_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The record's file name in the data folder, as the update writes it.
inline constexpr const char* installedRecordName = "release.txt";
// A second copy of the same record, written in the same step: the rollback floor and the files
// to check survive the loss or damage of release.txt.
inline constexpr const char* rollbackFloorName = "release-floor.txt";

// The serial no offered record may go below: the highest serial among the two installed copies
// that one of publicKeys signed for packageType (expiry not judged); 0 when neither is so. A
// record without a good signature sets no floor, so a planted one cannot freeze updates.
std::uint64_t rollbackFloor(const std::string& dataFolder, const std::vector<std::string>& publicKeys,
                            const std::string& packageType);

// Whether recordText is the installed record now: release.txt when it is a record one of
// publicKeys signed for packageType, else its second copy.
bool isInstalledRecord(const std::string& dataFolder, const std::string& recordText,
                       const std::vector<std::string>& publicKeys, const std::string& packageType);

// The installed release when its record is a good one: signed under one of publicKeys, of
// packageType, and of the installed version (version.md5's string) it claims to describe;
// release.txt first, then its second copy. An expired record still describes the files it was
// installed with. Nothing otherwise: without keys no record is trusted, so nothing is checked
// against one.
std::optional<VerifiedRelease> readInstalledRelease(const std::string& dataFolder,
                                                    const std::vector<std::string>& publicKeys,
                                                    const std::string& packageType,
                                                    const std::string& installedVersion);

// What the check of the installed files needs of the release: the name of the copy in
// dataFolder that holds its record (release.txt, else its second copy), its text and entries.
InstalledRecord installedFilesOf(const VerifiedRelease& release, const std::string& dataFolder);
