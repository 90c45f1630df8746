// The few C run-time and socket calls whose names or rules differ between POSIX and Windows,
// so that the test helpers build for both. Only this seam knows which system it is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sockaddr_in;  // the system's IPv4 socket address

namespace testsupport::os {

// Sets an environment variable, or removes it when value is nullptr.
void setEnvironment(const char* name, const char* value);

// File descriptor calls: the descriptor of a stream, duplicate, make target refer to source's
// file, close.
int descriptorOf(std::FILE* file);
int duplicateDescriptor(int fd);
void redirectDescriptor(int source, int target);
void closeDescriptor(int fd);

// A socket of either system; invalidSocket when there is none. No socket is inherited by
// programs the tests start.
using Socket = std::intptr_t;
constexpr Socket invalidSocket = -1;

// 127.0.0.1:port, for the system's own socket calls.
sockaddr_in loopbackAddress(unsigned short port);

// The loopback address of a family: 127.0.0.1 or ::1.
enum class Loopback { Ipv4, Ipv6 };

// A TCP socket listening on 127.0.0.1 (or ::1), or invalidSocket; port 0 picks a free port,
// reported back in port. A port another listener holds is refused, not shared.
Socket listenOnLoopback(unsigned short& port, int backlog, Loopback family = Loopback::Ipv4);
// The next connection of a listener, non-blocking; invalidSocket when none is waiting.
Socket acceptConnection(Socket listener);
// Starts a connect to 127.0.0.1:port (or [::1]:port) on a non-blocking socket without waiting for it.
Socket startConnect(unsigned short port, Loopback family = Loopback::Ipv4);

// Waits up to timeoutMs until the socket can be read (or has closed) / can take more bytes.
bool waitReadable(Socket socket, int timeoutMs);
bool waitWritable(Socket socket, int timeoutMs);

// Bytes read into buffer; 0 when the peer closed, negative on an error.
long receiveSome(Socket socket, char* buffer, std::size_t size);
// Bytes sent without blocking; 0 when none fit now (try again), negative when the peer is gone.
long sendSome(Socket socket, const char* data, std::size_t size);

// Closes after sending what was queued: the peer sees an orderly end, even with no byte sent.
void closeSocket(Socket socket);
// Closes with a reset instead of an orderly end.
void resetSocket(Socket socket);

}  // namespace testsupport::os
