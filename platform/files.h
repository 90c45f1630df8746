// Files and folders: where the launcher's folders are, what lies at a path, and the few
// changes it makes to the file system. Paths are UTF-8 byte strings joined by plain
// concatenation; the Windows side converts them for the system.
#pragma once

#include "platform/result.h"

#include <cstdint>
#include <cstdio>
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

// The per-user folder that downloads go to, ending in pathSeparator; it may not exist yet.
// No other user may write there. Windows: the user's temporary folder. POSIX:
// $XDG_CACHE_HOME/Kelvarin/ (an absolute value only), else ~/.cache/Kelvarin/ (the home from
// $HOME, else the user database); empty when there is no home at all.
std::string downloadFolder();

enum class PathKind { Missing, File, Directory };

// What lies at path; anything that cannot be inspected counts as Missing.
PathKind pathKind(const std::string& path);

// Size in bytes of the regular file at path (a symbolic link is not followed: it counts as
// none); -1 when there is no such file.
long long regularFileSize(const std::string& path);

// Bytes the disk that holds folder can still take for this user; -1 when the system cannot
// tell (the folder is missing, for one).
long long availableSpace(const std::string& folder);

// Creates the last component of path; its parent must exist.
Result createDirectory(const std::string& path);

// Creates path and every missing folder above it; the folders made are private to the user
// (0700 on POSIX). Succeeds when path is a folder afterwards, whoever made it.
Result createMissingFolders(const std::string& path);

// Makes the folder at path (which exists) the user's alone: POSIX: a folder of the user's that
// others may enter, read or write gets mode 0700; one that belongs to another user is refused,
// with the reason. Windows: success, since the folders the launcher asks this for are made per
// user by the system.
Result makeFolderPrivate(const std::string& path);

// Opens a file as std::fopen does (mode as fopen takes it), for a UTF-8 path on every system.
// nullptr on failure, with lastSystemError() telling why.
std::FILE* openFile(const std::string& path, const char* mode);

// Reads up to size bytes of the open file from offset, wherever its stream stands (which it may
// move; use no buffered reads of the stream beside it). Returns the count read: short only at
// the file's end or on an error, which lastSystemError() tells.
std::size_t readFileAt(std::FILE* file, std::uint64_t offset, char* out, std::size_t size);

// Writes size bytes of data into the open file at offset, wherever its stream stands (use no
// buffered writes of the stream beside it). Fails, with the reason, unless every byte was written.
Result writeFileAt(std::FILE* file, std::uint64_t offset, const char* data, std::size_t size);

// Copies size bytes of the open file from, at fromOffset, into the open file to, at toOffset, as
// readFileAt and writeFileAt would (neither stream's position counts). On Linux the system copies
// them itself (copy_file_range), and shares the blocks where the file system can clone them;
// elsewhere they pass through a bounded buffer. A source that ends before the range is a failure.
Result copyFileRange(std::FILE* from, std::uint64_t fromOffset, std::FILE* to, std::uint64_t toOffset,
                     std::uint64_t size);

// Asks the system to start writing these bytes of the open file to the disk now, without
// waiting for it, so that a later flush has less left to do (Linux: sync_file_range). A hint:
// nothing is promised, and where the system takes no such hint it does nothing.
void startWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t size);

// Size in bytes of the open file; -1 when the system cannot tell.
long long openFileSize(std::FILE* file);

// Every byte of the file at path; empty when it cannot be opened.
std::string readWholeFile(const std::string& path);

// A new, empty file at path, open for binary writing. Whatever lay at path is removed first
// (a symbolic link itself, never what it points to); the file is then created exclusively and
// never through a link, so a link planted meanwhile makes this fail instead of redirecting
// the bytes. nullptr on failure, with lastSystemError() telling why.
std::FILE* createNewFile(const std::string& path);

// A new, empty file at path, open for binary writing with the mode new files get, only when
// nothing lies at path (not even a symbolic link, never followed). When something does, returns
// nullptr with present set; on another failure nullptr with lastSystemError() telling why.
std::FILE* createFileWhereAbsent(const std::string& path, bool& present);

// The regular file at path, open for reading and writing (binary, at its start), never through
// a link: a symbolic link at path (Windows: any reparse point), a folder or anything else that is
// not a regular file gives nullptr, as a missing file does, with lastSystemError() telling why.
std::FILE* openRegularFileForUpdate(const std::string& path);


// Whether path (a link at it is not followed) still names the file open as file: false once
// anything else was put at its name, or nothing is there.
bool pathNamesOpenFile(const std::string& path, std::FILE* file);

// Applies Unix permission bits (the low 12 bits of mode) to an open file, so that no name is
// looked up again. Systems without them ignore the call and report success.
Result setOpenFileMode(std::FILE* file, unsigned mode);

// Moves the folder at from to to, where nothing may lie yet; fails rather than replace.
Result moveFolderToAbsent(const std::string& from, const std::string& to);

// Removes the file at path (a symbolic link itself, never what it points to).
Result removeFile(const std::string& path);

// Applies Unix permission bits (the low 12 bits of mode) to a file. Systems without them
// ignore the call and report success.
Result setFileMode(const std::string& path, unsigned mode);

// Moves the file at from to to, replacing a file (or a symbolic link, not what it points to)
// already there in one step.
Result replaceFile(const std::string& from, const std::string& to);

// Whether anything lies at path, a symbolic link itself included (whatever it points to).
bool pathPresent(const std::string& path);

// Whether path (trailing separators aside) is a link itself rather than what it points to: a
// symbolic link on POSIX; any reparse point (a symbolic link, a junction) on Windows.
bool isLink(const std::string& path);

// Writes what the C library holds of file to the system and asks the system to put the file's
// bytes on the disk before returning, so that they survive a power cut. The file stays open.
Result flushFile(std::FILE* file);

// Puts the folder's own record (which names it holds) on the disk, so that files made,
// renamed or removed in it stay so after a power cut. Where the system cannot flush a folder
// this reports success.
Result flushFolder(const std::string& path);

// Whether flushFileSystem puts every file and folder of a file system on the disk in one call:
// true on POSIX; false on Windows, where flushing a whole volume needs an administrator and each
// file must be flushed on its own (flushFile).
extern const bool flushesWholeFileSystems;

// Puts every written file and folder of the file system that holds path (a folder) on the disk
// before returning. One call instead of one per file: the system writes everything back at
// once and commits its journal once. Reports success and does nothing where
// flushesWholeFileSystems is false.
Result flushFileSystem(const std::string& path);

// Removes an empty folder.
Result removeEmptyFolder(const std::string& path);

// Removes path and, for a folder, everything below it; links (symbolic links, and junctions on
// Windows) are removed themselves, never followed, path itself included whether or not it ends
// in a separator. Succeeds when nothing lies at path afterwards (nothing there to begin with too).
Result removeTree(const std::string& path);

}  // namespace platform
