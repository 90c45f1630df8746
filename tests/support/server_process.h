// Servers that nobody here wrote (python3 -m http.server, nginx), started by a test as child
// processes on a loopback port and stopped when the test ends.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ServerProcess {
public:
    // Starts argv[0] (looked up in PATH) with its output going to logFile.
    ServerProcess(const std::vector<std::string>& argv, const std::string& logFile);
    // Sends SIGTERM and waits for the process (SIGKILL after a few seconds).
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Whether the process is still running.
    bool running();

private:
    pid_t m_pid = -1;
};

// lighttpd serving root on 127.0.0.1:port, its files (logs) in dir, once it accepts
// connections; nullptr when it does not start. Its access log (dir/access.log) has a line
// "<status> <bytes sent, head included>" per request, complete once the server has stopped.
std::unique_ptr<ServerProcess> startLighttpd(const std::string& dir, const std::string& root, unsigned short port);

// A loopback port that was free a moment ago.
unsigned short freeLoopbackPort();

// A free loopback port kept for a server that starts later: bound but not listening, so a
// connect to it is refused, and no other program's socket can take it meanwhile. release()
// (or the destructor) lets it go just before the server binds it; reserveAgain() takes it back
// once that server has stopped.
class ReservedPort {
public:
    ReservedPort() { bindTo(0); }
    ~ReservedPort() { release(); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    unsigned short port() const { return m_port; }  // 0 when no port could be bound
    void release();
    bool reserveAgain() { return m_fd >= 0 || bindTo(m_port); }

private:
    bool bindTo(unsigned short port);

    int m_fd = -1;
    unsigned short m_port = 0;
};

// Waits until something accepts connections on 127.0.0.1:port (or, with accepting false,
// until connections are refused); false after timeoutMs.
bool waitForLoopbackPort(unsigned short port, int timeoutMs, bool accepting = true);

}  // namespace testsupport
