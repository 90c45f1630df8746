/*
 * Runs the Python tools and test servers the server tests depend on as child processes. One-shot
 * tools go through runProgram(), which collects their output and waits for the exit code;
 * publishGame() and makeReleaseKey() read their results from that output. A ReferenceServer lives
 * as long as its object: the constructor waits for the line naming its port, and the destructor
 * closes the server's standard input to end it, using signals only if that is not enough.
 */
#include "tests/server/reference_server.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it on gives each child the test's own
// environment.
extern char** environ;

namespace servertest {

namespace {

constexpr int startDeadlineMs = 120000;  // PHP-FPM starts slowly on a loaded machine
constexpr int stopDeadlineMs = 30000;

// The pointers lead into argv's own strings, so argv must stay alive and unchanged while they are
// used. The closing null marks the end of the list.
std::vector<char*> argumentPointers(std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t spawn(std::vector<std::string> argv, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> pointers = argumentPointers(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, pointers[0], actions, nullptr, pointers.data(), environ) != 0) return -1;
    return pid;
}

// Waits for the process to end within ms; its wait status, or -1 when it is still running.
int waitFor(pid_t pid, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        int status = 0;
        // Success also reaps the process, so its pid must not be waited for again. The do loop
        // checks at least once, even with ms at 0.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// Reads one line from fd within ms; empty when nothing complete arrived.
std::string readLine(int fd, int ms) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        // The short poll lets the loop look at the deadline again about every 100 ms while the
        // server is silent.
        if (poll(&ready, 1, 100) <= 0) continue;
        char c;
        // End of file means the server closed its output or ended, so a partial line is dropped
        // and the wait stops early. Reading single bytes leaves whatever follows the newline in
        // the pipe.
        if (read(fd, &c, 1) != 1) return std::string();
        if (c == '\n') return line;
        line += c;
    }
    return std::string();
}

const char* kindName(ReferenceServer::Kind kind) {
    switch (kind) {
    case ReferenceServer::Kind::PhpBuiltin: return "php";
    case ReferenceServer::Kind::NginxFpm: return "nginx";
    case ReferenceServer::Kind::NginxStatic: return "static";
    }
    return "php";
}

std::string serverScript() {
    return std::string(KELVARIN_SOURCE_DIR) + "/tests/server/kelvarin_servers.py";
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made as descriptor
    // 1 stays open there.
    if (output && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    }
    pid_t pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the loop below, or read would never see the end of
    // the output.
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    if (pipeEnds[0] >= 0) {
        char buffer[4096];
        ssize_t count;
        // The output is drained before waitpid, because a child that fills the pipe would block
        // and never exit.
        while (pid > 0 && (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<std::size_t>(count));
        }
        close(pipeEnds[0]);
    }
    int status = 0;
    // A program that could not be started or was ended by a signal gives -1, which no exit code
    // can be.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string publishGame(const std::string& root, const std::string& folder, const std::string& type,
                        const std::string& text, const std::string& keyFile, const std::vector<std::string>& options) {
    std::vector<std::string> argv = {KELVARIN_PYTHON, std::string(KELVARIN_SOURCE_DIR) + "/server/publish",
                                     "--root", root, "--type", type, "--text", text};
    if (!keyFile.empty()) argv.insert(argv.end(), {"--key", keyFile});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(folder);
    std::string output;
    int code = runProgram(argv, &output);
    // "published <type> version <version> (<size> bytes) at <path>"
    const std::string lead = "published " + type + " version ";
    if (code != 0 || output.rfind(lead, 0) != 0) return std::string();
    // The version runs up to the next space. For win_lite the lead is 27 characters, so a space at
    // 59 gives 59 - 27 = 32 characters.
    return output.substr(lead.size(), output.find(' ', lead.size()) - lead.size());
}

std::string makeReleaseKey(const std::string& keyFile) {
    std::string output;
    int code = runProgram({KELVARIN_PYTHON, std::string(KELVARIN_SOURCE_DIR) + "/server/keygen", keyFile}, &output);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return code == 0 ? output : std::string();
}

std::string publishedPackage(const std::string& root, const std::string& type,
                             const std::string& version) {
    return root + "/www/kelvarin/packages/" + type + "-" + version + ".zip";
}

// Any failure leaves m_port unset instead of throwing, so callers compare port() with 0 before
// using the server.
ReferenceServer::ReferenceServer(Kind kind, const std::string& root, unsigned short port) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<std::string> argv = {KELVARIN_PYTHON, "-B", serverScript(), "serve", "--kind",
                                     kindName(kind), "--root", root};
    if (port != 0) argv.insert(argv.end(), {"--port", std::to_string(port)});
    m_pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // With this copy closed, a server that dies while starting ends readLine() at once instead of
    // after the full deadline.
    close(output[1]);
    // Held open for the server's whole life, since closing it is the request to stop.
    m_input = input[1];
    std::string ready = m_pid > 0 ? readLine(output[0], startDeadlineMs) : std::string();
    close(output[0]);
    // "port 8080" gives 8080: the number starts after the five characters of the lead.
    if (ready.rfind("port ", 0) == 0) m_port = static_cast<unsigned short>(std::stoi(ready.substr(5)));
}

ReferenceServer::~ReferenceServer() {
    if (m_input >= 0) close(m_input);
    if (m_pid <= 0) return;
    // Each step gets 30 seconds: first the closed input, then SIGTERM. SIGKILL cannot be ignored,
    // so the last wait needs no limit and only reaps the process.
    if (waitFor(m_pid, stopDeadlineMs) >= 0) return;
    kill(m_pid, SIGTERM);
    if (waitFor(m_pid, stopDeadlineMs) >= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

}  // namespace servertest
