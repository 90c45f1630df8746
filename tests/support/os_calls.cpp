/*
 * Puts one set of environment, descriptor and loopback socket calls over two systems, with the
 * differences held in file-local functions that exist once per system. The public functions
 * convert between the portable Socket and the system's own handle with native and wrap, so each
 * body below the system split is written once. A listener comes from listenOnLoopback and its
 * connections from acceptConnection, while startConnect makes the client end. Connections are
 * non-blocking, so callers wait with waitReadable or waitWritable before they read or retry a
 * send.
 */
#include "tests/support/os_calls.h"

#include <cstdlib>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <io.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport::os {

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable from the C run-time's environment.
    _putenv_s(name, value ? value : "");
#else
    // The 1 makes setenv replace a value that is already there.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

int descriptorOf(std::FILE* file) {
#ifdef _WIN32
    return _fileno(file);
#else
    return fileno(file);
#endif
}

int duplicateDescriptor(int fd) {
#ifdef _WIN32
    return _dup(fd);
#else
    return dup(fd);
#endif
}

// dup2 first closes what target referred to. The source descriptor stays open and has to be closed
// on its own.
void redirectDescriptor(int source, int target) {
#ifdef _WIN32
    _dup2(source, target);
#else
    dup2(source, target);
#endif
}

void closeDescriptor(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

namespace {

#ifdef _WIN32

using Native = SOCKET;
using AddressLength = int;

Native native(Socket socket) { return static_cast<Native>(socket); }
// Maps the system's failure value to invalidSocket, so callers compare with one constant on both
// systems.
Socket wrap(Native socket) { return socket == INVALID_SOCKET ? invalidSocket : static_cast<Socket>(socket); }

// Winsock is started once for the whole process and left running: sockets outlive tests.
bool startSockets() {
    // A static local is initialised once even when several threads arrive together, and later
    // calls get the first result, a failure included.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

void makeNonBlocking(Native socket) {
    u_long yes = 1;
    ioctlsocket(socket, FIONBIO, &yes);
}

Native newSocket(bool nonBlocking, int family = AF_INET) {
    if (!startSockets()) return INVALID_SOCKET;
    Native socket = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return socket;
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    if (nonBlocking) makeNonBlocking(socket);
    return socket;
}

// Windows' SO_REUSEADDR would let a second listener take the port over; exclusive use keeps
// a port that is in use refused.
void claimPortAlone(Native socket) {
    BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void closeNative(Native socket) { closesocket(socket); }

Native acceptNative(Native listener) {
    Native connection = accept(listener, nullptr, nullptr);
    if (connection == INVALID_SOCKET) return connection;
    SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
    makeNonBlocking(connection);
    return connection;
}

// select rather than WSAPoll: older WSAPoll never reports a failed connect.
bool waitFor(Native socket, bool forWriting, int timeoutMs) {
    fd_set wanted, failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(socket, &wanted);
    // A connect that fails is reported in the exception set only, so without it a refused connect
    // would look like a timeout.
    FD_SET(socket, &failed);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    fd_set* reading = forWriting ? nullptr : &wanted;
    fd_set* writing = forWriting ? &wanted : nullptr;
    // Winsock ignores the first argument. A failed socket also gives true, so the caller learns
    // the outcome from its next call on it.
    return select(0, reading, writing, &failed, &timeout) > 0;
}

long sendNative(Native socket, const char* data, std::size_t size) {
    int sent = send(socket, data, static_cast<int>(size), 0);
    if (sent >= 0) return sent;
    int error = WSAGetLastError();
    // A full send buffer is no failure: it counts as 0 bytes sent, and the caller tries again
    // later.
    return error == WSAEWOULDBLOCK || error == WSAEINTR ? 0 : -1;
}

long receiveNative(Native socket, char* buffer, std::size_t size) {
    return recv(socket, buffer, static_cast<int>(size), 0);
}

void endSending(Native socket) { shutdown(socket, SD_SEND); }

#else

using Native = int;
using AddressLength = socklen_t;

Native native(Socket socket) { return static_cast<Native>(socket); }
Socket wrap(Native socket) { return socket < 0 ? invalidSocket : static_cast<Socket>(socket); }

Native newSocket(bool nonBlocking, int family = AF_INET) {
    // Setting close-on-exec in the socket call itself leaves no moment in which a program started
    // by another thread could inherit the descriptor.
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

// A port left in TIME_WAIT by an earlier test can be listened on again; a port with a live
// listener is still refused.
void claimPortAlone(Native socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void closeNative(Native socket) { close(socket); }

Native acceptNative(Native listener) {
    // On Linux an accepted socket does not take over the listener's flags, so both are asked for
    // here. The listener itself blocks: waitReadable on it first bounds the wait for a connection.
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

bool waitFor(Native socket, bool forWriting, int timeoutMs) {
    pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    // poll reports errors and hang-ups without being asked, so true can also mean that the
    // connection failed or closed. A timeout of 0 only looks and returns at once.
    return poll(&entry, 1, timeoutMs) > 0;
}

long sendNative(Native socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
    // would end the whole test program.
    ssize_t sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<long>(sent);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long receiveNative(Native socket, char* buffer, std::size_t size) {
    return static_cast<long>(recv(socket, buffer, size, 0));
}

void endSending(Native socket) { shutdown(socket, SHUT_WR); }

#endif

}  // namespace

sockaddr_in loopbackAddress(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

namespace {

// The loopback address of a family at port, and its length.
AddressLength loopbackOf(Loopback family, unsigned short port, sockaddr_storage& address) {
    // Clears the whole storage, so fields not set below, such as the IPv6 scope and flow label,
    // are zero.
    address = {};
    if (family == Loopback::Ipv4) {
        *reinterpret_cast<sockaddr_in*>(&address) = loopbackAddress(port);
        // bind and connect need the length of the family's own address, not that of the larger
        // storage.
        return sizeof(sockaddr_in);
    }
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(port);
    ipv6.sin6_addr = in6addr_loopback;
    *reinterpret_cast<sockaddr_in6*>(&address) = ipv6;
    return sizeof ipv6;
}

int familyOf(Loopback family) { return family == Loopback::Ipv4 ? AF_INET : AF_INET6; }

}  // namespace

Socket listenOnLoopback(unsigned short& port, int backlog, Loopback family) {
    Native listener = newSocket(false, familyOf(family));
    if (wrap(listener) == invalidSocket) return invalidSocket;
    // Has to come before bind, which is where the option takes effect.
    claimPortAlone(listener);
    sockaddr_storage address;
    AddressLength length = loopbackOf(family, port, address);
    // On failure the listener is closed here, so the caller owns a socket only when a valid one is
    // returned, and port keeps its value.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, backlog) != 0) {
        closeNative(listener);
        return invalidSocket;
    }
    // After a bind to port 0 only the system knows the port it chose, so the bound address is read
    // back. A port given by the caller comes back unchanged.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The port sits at the same place in both families' addresses.
    port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return wrap(listener);
}

Socket acceptConnection(Socket listener) {
    return wrap(acceptNative(native(listener)));
}

Socket startConnect(unsigned short port, Loopback family) {
    Native socket = newSocket(true, familyOf(family));
    if (wrap(socket) == invalidSocket) return invalidSocket;
    sockaddr_storage address;
    const AddressLength length = loopbackOf(family, port, address);
    // On a non-blocking socket connect normally returns an error that means it is still in
    // progress, so the result is not looked at. The socket turns writable once the connect has
    // ended, and a refused one shows up in the first send or receive.
    connect(socket, reinterpret_cast<sockaddr*>(&address), length);
    return wrap(socket);
}

bool waitReadable(Socket socket, int timeoutMs) { return waitFor(native(socket), false, timeoutMs); }

bool waitWritable(Socket socket, int timeoutMs) { return waitFor(native(socket), true, timeoutMs); }

long receiveSome(Socket socket, char* buffer, std::size_t size) {
    return receiveNative(native(socket), buffer, size);
}

long sendSome(Socket socket, const char* data, std::size_t size) {
    return sendNative(native(socket), data, size);
}

void closeSocket(Socket socket) {
    // Ends the sending direction first, so the peer reads the end of the stream after the bytes
    // already queued.
    endSending(native(socket));
    closeNative(native(socket));
}

void resetSocket(Socket socket) {
    // Linger switched on with a time of 0 makes close drop unsent bytes and send a reset, which
    // the peer sees as an error instead of an end of stream.
    linger reset{1, 0};
    setsockopt(native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    closeNative(native(socket));
}

}  // namespace testsupport::os
