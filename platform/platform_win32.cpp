// Windows side of the platform seam: the shell's folders, file attributes, ShellExecuteA and
// the executable's own RCDATA resources.
#include "platform/platform.h"

#include <SFML/Window/Window.hpp>

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace platform {

const char pathSeparator = '\\';

std::string applicationDataFolder() {
    char buffer[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
        return std::string();
    }
    return std::string(buffer);
}

std::string temporaryFolder() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    // A path that does not fit the buffer reports its needed length instead of the path.
    if (length == 0 || length > sizeof buffer) return std::string();
    std::string folder(buffer, length);
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

PathKind pathKind(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::File;
}

bool createDirectory(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool startProgram(const std::string& file, const std::string& workingDirectory) {
    // The shell may hand the start to extensions that use COM, so it wants COM set up on the
    // calling thread first.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE result = ShellExecuteA(nullptr, "open", file.c_str(), nullptr,
                                     workingDirectory.c_str(), SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
    // ShellExecuteA reports success as a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool isActiveWindow(const sf::Window& window) {
    return window.getSystemHandle() == GetActiveWindow();
}

bool setFileMode(const std::string&, unsigned) {
    return true;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

sf::Socket::Status socketStatusFromError(int error) {
    switch (error) {
    case WSAEWOULDBLOCK:
    case WSAEALREADY:
        return sf::Socket::NotReady;
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAETIMEDOUT:
    case WSAENETRESET:
    case WSAENOTCONN:
        return sf::Socket::Disconnected;
    default:
        return sf::Socket::Error;
    }
}

}  // namespace

SocketSendResult sendOnSocket(sf::SocketHandle socket, const char* data, std::size_t size) {
    // Windows raises no signal for a closed peer; the count is an int there.
    int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int sent = ::send(socket, data, chunk, 0);
    if (sent == SOCKET_ERROR) return {0, socketStatusFromError(WSAGetLastError())};
    return {static_cast<std::size_t>(sent), sf::Socket::Done};
}

ResourceBlock embeddedResource(int id) {
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!found) return {nullptr, 0};
    DWORD size = SizeofResource(nullptr, found);
    HGLOBAL loaded = LoadResource(nullptr, found);
    if (!loaded) return {nullptr, 0};
    return {LockResource(loaded), static_cast<std::size_t>(size)};
}

bool connectSocket(sf::SocketHandle socket, std::uint32_t address, unsigned short port, int timeoutMs) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(address);
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    bool connected = connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    if (!connected && WSAGetLastError() == WSAEWOULDBLOCK) {
        // A connection that succeeds makes the socket writable; a refused one lands in the
        // exception set.
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        connected = select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(socket, &writable) &&
                    !FD_ISSET(socket, &failed);
    }
    u_long blocking = 0;
    ioctlsocket(socket, FIONBIO, &blocking);
    return connected;
}

}  // namespace platform
