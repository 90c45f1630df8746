// Files and folders: where the launcher's folders are, what lies at a path, and the few
// changes it makes to the file system. Paths are UTF-8 byte strings joined by plain
// concatenation; the Windows side converts them for the system.
#pragma once

#include "platform/result.h"

#include <string>

namespace platform {

// The separator that folder paths handed out by the launcher end in: '\' on Windows, '/' elsewhere.
extern const char pathSeparator;

// Whether "\" separates folders in this system's paths as "/" does: true on Windows only.
extern const bool backslashSeparatesFolders;

// The per-user application-data folder without a trailing separator (Windows: the roaming
// application-data folder; POSIX: $XDG_DATA_HOME, else $HOME/.local/share). Empty when the
// system cannot tell.
std::string applicationDataFolder();

// The system's temporary folder, always ending in pathSeparator.
std::string temporaryFolder();

enum class PathKind { Missing, File, Directory };

// What lies at path; anything that cannot be inspected counts as Missing.
PathKind pathKind(const std::string& path);

// Bytes the disk that holds folder can still take for this user; -1 when the system cannot
// tell (the folder is missing, for one).
long long availableSpace(const std::string& folder);

// Creates the last component of path; its parent must exist.
Result createDirectory(const std::string& path);

// Applies Unix permission bits (the low 12 bits of mode) to a file. Systems without them
// ignore the call and report success.
Result setFileMode(const std::string& path, unsigned mode);

// Removes a file (or a symbolic link, not what it points to).
Result removeFile(const std::string& path);

// Moves the file at from to to, replacing a file (or a symbolic link, not what it points to)
// already there in one step.
Result replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
