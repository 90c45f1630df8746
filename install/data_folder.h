// The player's data folder (where the game is installed) and the folder downloads go to. Both
// paths end in the platform's separator, so a file name is appended directly.
#pragma once

#include <string>

// The version record's name in the data folder: the installed version string, written last by
// every install.
inline constexpr const char* versionRecordName = "version.md5";

// The data folder: the application-data folder plus "Kelvarin" and a separator. Tests for it
// on every call and creates it, with log lines, when it is missing (a plain file of that name
// counts as missing), together with any missing folder above it. Returns the path whatever
// the creation achieved.
std::string getDataFolder();

// The user's private download folder (platform::downloadFolder), created with its parents when
// missing; one that was there already is made private (platform::makeFolderPrivate). Files in it
// are made with platform::createNewFile. Empty, with a reason line, when it cannot be made or
// made private; empty when the user has no home.
std::string getTempFolder();

// Creates one directory (its parent must exist) and logs whether that worked, and why not.
void makeDirectory(const std::string& path);
