/*
 * Runs server programs as child processes of a test and finds loopback ports for them.
 * startLighttpd writes a configuration, spawns the server through ServerProcess, then polls the
 * port until a connection succeeds. The process methods share m_pid, which is positive only while
 * there is a child left to reap. A ReservedPort holds its port with a bound socket, so it has to
 * be released before a server can bind that port.
 */
#include "tests/support/server_process.h"

#include "tests/support/os_calls.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// Polls with WNOHANG, because waitpid itself has no timeout. True means the child has been reaped
// here and its pid must not be used again; after false the caller still has to reap it.
bool waitForExit(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& argv, const std::string& logFile) {
    // posix_spawnp takes non-const char pointers, hence the copy. The pointers refer into these
    // strings, which must stay unchanged until the spawn.
    std::vector<std::string> arguments = argv;
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the open of descriptor 1, so both streams share one file offset and do not
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number on failure; m_pid then stays -1 and started() is false.
    if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
    // Covers a failed spawn and also a child that running() has reaped, whose pid may by now
    // belong to another process.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!waitForExit(m_pid, 5000)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool ServerProcess::running() {
    if (m_pid <= 0) return false;
    // waitpid returns 0 while the child lives. Its pid comes back once, when it has ended, and
    // that call reaps it, so m_pid is cleared below.
    if (waitpid(m_pid, nullptr, WNOHANG) != m_pid) return true;
    m_pid = -1;
    return false;
}

unsigned short freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = os::loopbackAddress(0);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the system choose; getsockname tells which port it chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool ReservedPort::bindTo(unsigned short port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A server that stopped leaves its closed connections in TIME_WAIT on the port. Only then:
    // a free port the system picks is one no other socket shares.
    int yes = 1;
    if (port != 0) setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = os::loopbackAddress(port);
    socklen_t length = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // m_port is left as it was, so a failed reserveAgain() can be tried again for the same
        // port.
        release();
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

void ReservedPort::release() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool waitForLoopbackPort(unsigned short port, int timeoutMs, bool accepting) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = os::loopbackAddress(port);
        bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        // With accepting false, the refused connection is the success. The deadline is tested
        // after the attempt, so a timeout of 0 still makes one.
        if (accepted == accepting) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::unique_ptr<ServerProcess> startLighttpd(const std::string& dir, const std::string& root, unsigned short port) {
    std::FILE* config = std::fopen((dir + "/lighttpd.conf").c_str(), "w");
    if (!config) return nullptr;
    std::fprintf(config,
                 "server.document-root = \"%s\"\nserver.bind = \"127.0.0.1\"\nserver.port = %u\n"
                 "server.errorlog = \"%s/error.log\"\nserver.modules = (\"mod_accesslog\")\n"
                 "accesslog.filename = \"%s/access.log\"\naccesslog.format = \"%%s %%O\"\n"
                 // Without a type for a file lighttpd sends it with no ETag or Last-Modified.
                 "mimetype.assign = (\".zip\" => \"application/zip\", \"\" => \"application/octet-stream\")\n"
                 // lighttpd keeps a file's size, time and ETag for about a second; the tests
                 // replace files well within that, and a replaced file must be seen as new.
                 "server.stat-cache-engine = \"disable\"\n",
                 root.c_str(), static_cast<unsigned>(port), dir.c_str(), dir.c_str());
    std::fclose(config);
    // -D keeps lighttpd in the foreground, so the spawned pid is the server's own and the
    // destructor's signal reaches it.
    auto server = std::make_unique<ServerProcess>(
        std::vector<std::string>{"lighttpd", "-D", "-f", dir + "/lighttpd.conf"}, dir + "/lighttpd.log");
    if (!server->started() || !waitForLoopbackPort(port, 10000)) return nullptr;
    return server;
}

}  // namespace testsupport
