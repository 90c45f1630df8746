// The signed release record the installed game came with (release.txt in the data folder), read
// back to check the installed files against it and to repair them from its package.
#pragma once

#include "install/installed_files.h"
#include "update/release_record.h"

#include <optional>
#include <string>
#include <vector>

// The record's file name in the data folder, as the update writes it.
inline constexpr const char* installedRecordName = "release.txt";

// The installed release when its record is a good one: signed under one of publicKeys, of
// packageType, and of the installed version (version.md5's string) it claims to describe. An
// expired record still describes the files it was installed with. Nothing otherwise: without
// keys no record is trusted, so nothing is checked against one.
std::optional<VerifiedRelease> readInstalledRelease(const std::string& dataFolder,
                                                    const std::vector<std::string>& publicKeys,
                                                    const std::string& packageType,
                                                    const std::string& installedVersion);

// What the check of the installed files needs of the release: its record's name, text and entries.
InstalledRecord installedFilesOf(const VerifiedRelease& release);
