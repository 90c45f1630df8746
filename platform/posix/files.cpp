// Files and folders on POSIX: XDG folders, stat, mkdir, chmod, rename, exclusive creation, fsync.
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace platform {

// Carries out the launcher's file work on POSIX, from finding its folders to creating, copying,
// flushing and removing what lies in them. Failures mostly travel through errno, which resultOf
// and lastSystemError turn into a Result, so cleanup that may change errno has to save it first.
// Functions that take an open stream reach its descriptor with fileno and mostly work beneath the
// stdio buffer. To make a new file last, flush its contents with flushFile and then the folder
// that names it with flushFolder.
const char pathSeparator = '/';
const bool backslashSeparatesFolders = false;

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The system call runs in the argument, so errno is still its own when lastSystemError is called.
Result resultOf(bool worked) {
    return worked ? success() : lastSystemError();
}

// $HOME, else the user database's home of the user running the launcher.
std::string homeFolder() {
    std::string home = environmentValue("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    // entry's strings lie in this buffer, so pw_dir is copied into a string before it goes.
    std::vector<char> strings(16384);
    if (getpwuid_r(getuid(), &entry, strings.data(), strings.size(), &found) != 0 || !found) return std::string();
    return found->pw_dir ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::string applicationDataFolder() {
    std::string xdg = environmentValue("XDG_DATA_HOME");
    if (!xdg.empty()) return withoutTrailingSlashes(xdg);
    std::string home = environmentValue("HOME");
    if (home.empty()) return std::string();
    return withoutTrailingSlashes(home) + "/.local/share";
}

std::string temporaryFolder() {
    std::string folder = environmentValue("TMPDIR");
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string downloadFolder() {
    std::string cache = environmentValue("XDG_CACHE_HOME");
    // A relative value is invalid by the XDG rules and would depend on the working directory.
    if (cache.empty() || cache.front() != '/') {
        std::string home = homeFolder();
        if (home.empty()) return std::string();
        cache = withoutTrailingSlashes(home) + "/.cache";
    }
    // "/var/cache/" gives "/var/cache/Kelvarin/"; the folder is only named here, not made.
    return withoutTrailingSlashes(cache) + "/Kelvarin/";
}

PathKind pathKind(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::File;
}

// A link counts as no regular file, since lstat does not follow it; -1 marks that, so 0 is left
// for an empty file.
long long regularFileSize(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<long long>(info.st_size);
}

long long availableSpace(const std::string& folder) {
    struct statvfs disk;
    if (statvfs(folder.c_str(), &disk) != 0) return -1;
    // Blocks free to an unprivileged user, in fragments: what a write can still use.
    return static_cast<long long>(disk.f_bavail) * static_cast<long long>(disk.f_frsize);
}

Result createDirectory(const std::string& path) {
    return resultOf(mkdir(path.c_str(), 0777) == 0);
}

Result createMissingFolders(const std::string& path) {
    // This ends the recursion: for "/a/b/c/" with only "/a" present, the calls climb to "/a", then
    // make "/a/b" and "/a/b/c" on the way back.
    if (pathKind(path) == PathKind::Directory) return success();
    const std::string folder = withoutTrailingSlashes(path);
    std::size_t slash = folder.rfind('/');
    // A slash at 0 means the parent is the root, and none means a relative name; neither has a
    // parent to make.
    if (slash != std::string::npos && slash > 0) {
        Result parent = createMissingFolders(folder.substr(0, slash));
        if (!parent) return parent;
    }
    if (mkdir(folder.c_str(), 0700) == 0) return success();
    // Taken before pathKind, whose stat may overwrite errno.
    Result failed = lastSystemError();
    // Another process may have made it meanwhile.
    return pathKind(folder) == PathKind::Directory ? success() : failed;
}

Result makeFolderPrivate(const std::string& path) {
    // One descriptor for the look and the change: nothing can be swapped in between.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastSystemError();
    struct stat info;
    Result made = resultOf(fstat(fd, &info) == 0);
    if (made && info.st_uid != geteuid()) {
        made = failure(withoutTrailingSlashes(path) + " belongs to another user");
    } else if (made && (info.st_mode & 077) != 0) {
        // Reached only when group or others have some access: 0755 & 077 is 055, so the mode
        // becomes 0700, while 0500 is left as it is.
        made = resultOf(fchmod(fd, 0700) == 0);
    }
    close(fd);
    return made;
}

std::FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

namespace {

// A write stream over fd, a file this call created at path; without a stream the file goes again.
std::FILE* writeStreamOnNewFile(int fd, const std::string& path) {
    // On success the stream owns fd and fclose closes it; on failure fd is still ours to close.
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        // close and unlink may change errno, and the caller should see why fdopen failed.
        int error = errno;
        close(fd);
        unlink(path.c_str());
        errno = error;
    }
    return file;
}

}  // namespace

std::FILE* createNewFile(const std::string& path) {
    // unlink removes a link itself; O_EXCL with O_NOFOLLOW then refuses anything that appeared
    // at path meanwhile, a link above all.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return writeStreamOnNewFile(fd, path);
}

Result removeFile(const std::string& path) {
    return resultOf(unlink(path.c_str()) == 0);
}

std::FILE* createFileWhereAbsent(const std::string& path, bool& present) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // True for anything already at path, a dangling link included; other failures also return null
    // but leave it false.
    present = fd < 0 && errno == EEXIST;
    if (fd < 0) return nullptr;
    return writeStreamOnNewFile(fd, path);
}

std::FILE* openRegularFileForUpdate(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    // The check runs on the open descriptor, so it holds for the very file the stream will use. A
    // device or pipe is turned away with EINVAL.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "r+b");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

long long openFileSize(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Device and inode together identify a file, so this turns false once path is replaced or removed
// while file stays open. A link at path does not count, even one to that file.
bool pathNamesOpenFile(const std::string& path, std::FILE* file) {
    struct stat named, open;
    return lstat(path.c_str(), &named) == 0 && fstat(fileno(file), &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

Result setOpenFileMode(std::FILE* file, unsigned mode) {
    return resultOf(fchmod(fileno(file), static_cast<mode_t>(mode & 07777)) == 0);
}

Result moveFolderToAbsent(const std::string& from, const std::string& to) {
    // rename alone would replace an empty folder at to.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return success();
    // EINVAL and ENOSYS can mean that the no-replace rename is unsupported; other errors, EEXIST
    // among them, are the answer.
    if (errno != EINVAL && errno != ENOSYS) return lastSystemError();
    // A file system without the flag: look first.
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return lastSystemError();
    }
    return resultOf(std::rename(from.c_str(), to.c_str()) == 0);
}

Result setFileMode(const std::string& path, unsigned mode) {
    return resultOf(chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0);
}

Result replaceFile(const std::string& from, const std::string& to) {
    return resultOf(std::rename(from.c_str(), to.c_str()) == 0);
}

}  // namespace platform

namespace platform {

bool pathPresent(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool isLink(const std::string& path) {
    struct stat info;
    return lstat(withoutTrailingSlashes(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::size_t readFileAt(std::FILE* file, std::uint64_t offset, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // pread names its own offset, so the stream's position stays where it was.
        const ssize_t got = pread(fileno(file), out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result writeFileAt(std::FILE* file, std::uint64_t offset, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the rest goes out from offset + done.
        const ssize_t put = pwrite(fileno(file), data + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? lastSystemError() : failure("the system wrote nothing");
        done += static_cast<std::size_t>(put);
    }
    return success();
}

namespace {

Result copyThroughBuffer(std::FILE* from, std::uint64_t fromOffset, std::FILE* to, std::uint64_t toOffset,
                         std::uint64_t size) {
    // At most 1 MiB at a time: 2.5 MiB goes in passes of 1, 1 and 0.5. A size of 0 gives an empty
    // buffer and no pass.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
        // Reaching the end sets no errno, so clearing it lets a short read be told from a failed
        // one.
        errno = 0;
        const std::size_t got = readFileAt(from, fromOffset + done, buffer.data(), want);
        if (got != want) return errno != 0 ? lastSystemError() : failure("the source ends before the range");
        Result written = writeFileAt(to, toOffset + done, buffer.data(), got);
        if (!written) return written;
        done += got;
    }
    return success();
}

}  // namespace

Result copyFileRange(std::FILE* from, std::uint64_t fromOffset, std::FILE* to, std::uint64_t toOffset,
                     std::uint64_t size) {
    loff_t in = static_cast<loff_t>(fromOffset), out = static_cast<loff_t>(toOffset);
    std::uint64_t left = size;
    while (left > 0) {
        // The kernel moves in and out on by the bytes copied and may copy fewer than left, hence
        // the loop.
        const ssize_t copied = copy_file_range(fileno(from), &in, fileno(to), &out, static_cast<std::size_t>(left), 0);
        if (copied < 0 && errno == EINTR) continue;
        // Kernels or file systems that cannot copy these two files themselves: the bytes pass here.
        if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            // Resumes where the kernel stopped: after 3 of 10 MiB, both offsets stand 3 MiB
            // further and left is 7 MiB.
            return copyThroughBuffer(from, static_cast<std::uint64_t>(in), to, static_cast<std::uint64_t>(out), left);
        }
        if (copied < 0) return lastSystemError();
        if (copied == 0) return failure("the source ends before the range");
        left -= static_cast<std::uint64_t>(copied);
    }
    return success();
}

// Only starts the writing, so that a later flush has less to wait for; nothing is known to be on
// disk until flushFile or flushFileSystem succeeds.
void startWriteBack(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
    (void)sync_file_range(fileno(file), static_cast<off64_t>(offset), static_cast<off64_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)file, (void)offset, (void)size;
#endif
}

Result flushFile(std::FILE* file) {
    // First the stream's buffer goes to the kernel, then fsync sends it to disk; the other way
    // round would miss the buffered bytes.
    if (std::fflush(file) != 0) return lastSystemError();
    return resultOf(fsync(fileno(file)) == 0);
}

// A folder's entries are data of its own: this makes creations, renames and removals inside it
// last.
Result flushFolder(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastSystemError();
    Result flushed = resultOf(fsync(fd) == 0);
    close(fd);
    return flushed;
}

const bool flushesWholeFileSystems = true;

// One call covers the whole file system that holds path, not just what lies beneath it.
Result flushFileSystem(const std::string& path) {
#ifdef __linux__
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastSystemError();
    // Since Linux 5.8 a write-back error of any file since the folder was opened shows here.
    Result flushed = resultOf(syncfs(fd) == 0);
    close(fd);
    return flushed;
#else
    (void)path;
    sync();
    return success();
#endif
}

Result removeEmptyFolder(const std::string& path) {
    return resultOf(rmdir(path.c_str()) == 0);
}

Result removeTree(const std::string& given) {
    // A trailing "/" would make lstat follow a link to a folder, and the walk empty its target.
    const std::string path = withoutTrailingSlashes(given);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? success() : lastSystemError();
    // A link or file is unlinked itself. One that vanished meanwhile counts as removed.
    if (!S_ISDIR(info.st_mode)) return resultOf(unlink(path.c_str()) == 0 || errno == ENOENT);
    DIR* folder = opendir(path.c_str());
    if (!folder) return lastSystemError();
    // The names are gathered and the folder closed before going deeper, so nesting does not pile
    // up open descriptors and removals do not disturb the listing.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : names) {
        Result removed = removeTree(path + "/" + name);
        if (!removed) return removed;
    }
    return resultOf(rmdir(path.c_str()) == 0 || errno == ENOENT);
}

}  // namespace platform
