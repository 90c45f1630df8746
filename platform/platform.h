// The one seam that knows the operating system. Everything above it speaks in byte-string
// paths joined by plain concatenation; the sources behind it are platform_posix.cpp and
// platform_win32.cpp, chosen by CMake.
#pragma once

#include <SFML/Network/Socket.hpp>
#include <SFML/Network/SocketHandle.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sf {
class Window;
}

namespace platform {

// The separator that folder paths handed out by the launcher end in: '\' on Windows, '/' elsewhere.
extern const char pathSeparator;

// The per-user application-data folder without a trailing separator (Windows: the roaming
// application-data folder; POSIX: $XDG_DATA_HOME, else $HOME/.local/share). Empty when the
// system cannot tell.
std::string applicationDataFolder();

// The system's temporary folder, always ending in pathSeparator.
std::string temporaryFolder();

enum class PathKind { Missing, File, Directory };

// What lies at path; anything that cannot be inspected counts as Missing.
PathKind pathKind(const std::string& path);

// Creates the last component of path; its parent must exist. True when it was created.
bool createDirectory(const std::string& path);

// Starts the program at file with workingDirectory as its working directory, with no
// arguments, never through a command shell. The program is detached and outlives the
// launcher. True when the system reports it started.
bool startProgram(const std::string& file, const std::string& workingDirectory);

// Whether window is the system's active window (the one that gets the keyboard).
bool isActiveWindow(const sf::Window& window);

// Applies Unix permission bits (the low 12 bits of mode) to a file. Systems without them
// ignore the call and report success.
bool setFileMode(const std::string& path, unsigned mode);

// Moves the file at from to to, replacing a file (or a symbolic link, not what it points to)
// already there in one step. True when it was moved.
bool replaceFile(const std::string& from, const std::string& to);

// One send on a connected socket: hands the system up to size bytes and reports how many it
// took. A peer that has gone away gives Disconnected; it never raises a signal in the process.
struct SocketSendResult {
    std::size_t sent;           // bytes the system accepted; 0 unless status is Done
    sf::Socket::Status status;  // Done, or the failure mapped to SFML's socket statuses
};
SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size);

// Connects a socket to an IPv4 address (host byte order) and port, waiting at most timeoutMs,
// and leaves it blocking. True when connected. A refused connection fails as soon as the
// system reports it; SFML's own bounded connect watches only for the socket turning
// writable, and Windows reports a refused connection otherwise, so it waited out the bound.
bool connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs);

// Bytes embedded into the executable at build time. The block lives as long as the process
// and is never copied; {nullptr, 0} when there is no resource with that number.
struct ResourceBlock {
    const void* data;
    std::size_t size;
};
constexpr int iconResource = 203;
constexpr int atlasResource = 300;
ResourceBlock embeddedResource(int id);

}  // namespace platform
