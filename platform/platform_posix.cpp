// POSIX side of the platform seam: XDG folders, stat/mkdir, posix_spawn, and the assets
// compiled in by cmake/embed_files.cmake.
#include "platform/platform.h"
#include "platform/embedded_entries.h"

#include <SFML/Window/Window.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Answers the launcher's questions about folders, starts programs, changes files, talks to sockets
// and hands out embedded assets, each through a thin layer over one or a few system calls. The
// functions keep no state between calls, so they need no order among themselves; the environment
// is read anew each time a folder is asked for. Failures come back as false, an empty string,
// Missing, a null block or a socket status, so callers have to look at the result.
extern char** environ;

namespace platform {

const char pathSeparator = '/';

namespace {

// An unset variable and one set to nothing both come back empty, so callers need one test.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A lone "/" stays, since stripping it would turn the root into an empty path; "/data//" becomes
// "/data".
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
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
    // folder cannot be empty here, so back() is valid; "/tmp" becomes "/tmp/".
    if (folder.back() != '/') folder += '/';
    return folder;
}

PathKind pathKind(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a folder counts as Directory and a dangling one as Missing.
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::File;
}

bool createDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0;
}

bool startProgram(const std::string& file, const std::string& workingDirectory) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The game must not inherit the launcher's sockets and window-system connection.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own session, so that it outlives the launcher and its terminal's signals.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string program = file;
    // argv wants writable characters, hence the copy; the null entry ends the list after the
    // program's own name.
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    int result = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

bool isActiveWindow(const sf::Window& window) {
    return window.hasFocus();
}

bool setFileMode(const std::string& path, unsigned mode) {
    return chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {

sf::Socket::Status socketStatusFromErrno(int error) {
    switch (error) {
    case EAGAIN:
    case EINPROGRESS:
        return sf::Socket::NotReady;
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case ENETRESET:
    case ENOTCONN:
    case EPIPE:
        return sf::Socket::Disconnected;
    default:
        return sf::Socket::Error;
    }
}

}  // namespace

SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL: a peer that closed early must end the send with EPIPE, not kill the process.
    ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0) return {0, socketStatusFromErrno(errno)};
    return {static_cast<std::size_t>(sent), sf::Socket::Done};
}

ResourceBlock embeddedResource(int id) {
    // The table ends at an entry with id 0, so 0 can never name a resource.
    for (const EmbeddedEntry* entry = embeddedEntries; entry->id != 0; ++entry) {
        if (entry->id == id) return {entry->data, entry->size};
    }
    return {nullptr, 0};
}

bool connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    // Kept to be put back at the end, so the socket leaves in the mode it came in.
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    bool connected = connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{socket, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // poll also wakes for a refused connection, so SO_ERROR decides: it is 0 only when the
        // connection stands. A timeout makes poll return 0 and counts as not connected.
        connected = poll(&waiting, 1, timeoutMs) == 1 &&
                    getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    fcntl(socket, F_SETFL, flags);
    return connected;
}

}  // namespace platform
