#include "tests/support/launcher_window.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

Clock::time_point deadlineIn(int milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The test's own environment with the given variables replaced or added.
std::vector<std::string> environmentWith(const Environment& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& change : changes) replaced |= text.rfind(change.first + "=", 0) == 0;
        if (!replaced) result.push_back(text);
    }
    for (const auto& change : changes) result.push_back(change.first + "=" + change.second);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts a program with standard output and error on the given descriptors (-1: /dev/null).
// keepFd stays open in the child; every other descriptor above 2 is closed. The child dies
// with the test, so a crashed test leaves nothing behind.
int startProcess(std::vector<std::string> argv, const Environment& changes, int outFd, int errFd,
                 int keepFd = -1) {
    std::vector<std::string> env = environmentWith(changes);
    std::vector<char*> argvPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(env);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(outFd >= 0 ? outFd : devNull, 1);
    dup2(errFd >= 0 ? errFd : devNull, 2);
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keepFd) close(fd);
    }
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    execvpe(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
}

// Reads one line from fd, waiting at most until the deadline.
std::string readLine(int fd, Clock::time_point deadline) {
    std::string line;
    char c;
    while (Clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void stopProcess(int pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    waitpid(pid, nullptr, 0);
}

}  // namespace

namespace {

// Display numbers the tests claim; far above the ones a desktop or xvfb-run uses.
constexpr int firstTestDisplay = 100;
constexpr int testDisplayCount = 800;

}  // namespace

VirtualDisplay::VirtualDisplay() {
    // Each Xvfb is given its display number. Left to pick one itself, a starting
    // server probes numbers by replacing their sockets, and can take the socket of a server
    // that another test started a moment before. Given a number, the server claims it with
    // its lock file first, so a number in use only makes that server exit. -noreset: by
    // default the server resets whenever its last client leaves (the readiness probe, a
    // screenshot tool), and a client connecting during a reset is refused.
    // Displays of one test process start from different numbers.
    static std::atomic<int> displaysMade{0};
    int number = firstTestDisplay + static_cast<int>((getpid() + 7 * displaysMade++) % testDisplayCount);
    for (int attempt = 0; attempt < 50 && m_name.empty(); ++attempt) {
        if (startServer(number)) {
            m_name = ":" + std::to_string(number);
        } else {
            stopProcess(m_pid, SIGKILL);
            m_pid = -1;
            number = firstTestDisplay + (number - firstTestDisplay + 1) % testDisplayCount;
        }
    }
}

// Starts one Xvfb on the display number; true once that server reports itself ready, false
// when it exited first (the number was taken) or never got ready. The report comes from this
// server's own -displayfd: a client probe could be answered by another test's server that
// holds the number.
bool VirtualDisplay::startServer(int number) {
    const std::string display = ":" + std::to_string(number);
    int ready[2];
    if (pipe(ready) != 0) return false;
    int log = open((m_files / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    m_pid = startProcess({"/usr/bin/Xvfb", display, "-displayfd", std::to_string(ready[1]), "-screen", "0",
                          "1024x768x24", "-nolisten", "tcp", "-noreset"},
                         {}, log, log, ready[1]);
    close(log);
    close(ready[1]);
    // The number, written when the server accepts clients; nothing (end of file) when it exits.
    bool started = readLine(ready[0], deadlineIn(30000)) == std::to_string(number);
    close(ready[0]);
    return started;
}

std::string VirtualDisplay::log() const {
    return readFile(m_files / "xvfb.log");
}

VirtualDisplay::~VirtualDisplay() {
    stopProcess(m_pid, SIGTERM);
}

LauncherWindow::LauncherWindow(LauncherRun run) {
    if (!m_display.started()) return;
    Environment changes = {{"DISPLAY", m_display.name()},
                           {"XDG_DATA_HOME", run.dataHome},
                           {"TMPDIR", run.tempDir},
                           {"XDG_CACHE_HOME", run.tempDir},
                           {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    changes.insert(changes.end(), run.environment.begin(), run.environment.end());
    m_environment = changes;
    m_windowsWindowTool = run.windowsWindowTool;
    int out = open((m_files / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((m_files / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    m_pid = startProcess({run.program}, changes, out, err);
    close(out);
    close(err);
}

LauncherWindow::~LauncherWindow() {
    stopFocusThief();
    uncover();
    if (running()) stopProcess(m_pid, SIGKILL);
}

std::string LauncherWindow::runTool(const std::vector<std::string>& argv, int* status) {
    int outPipe[2];
    if (pipe(outPipe) != 0) return std::string();
    int pid = startProcess(argv, {{"DISPLAY", m_display.name()}}, outPipe[1], -1);
    close(outPipe[1]);
    std::string output;
    char buffer[65536];
    ssize_t n;
    while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
    close(outPipe[0]);
    int rawStatus = 0;
    waitpid(pid, &rawStatus, 0);
    if (status) *status = exitStatusOf(rawStatus);
    return output;
}

bool LauncherWindow::waitForWindow(int deadlineMs) {
    auto deadline = deadlineIn(deadlineMs);
    while (m_windowId.empty() && Clock::now() < deadline && running()) {
        std::string found = runTool({"xdotool", "search", "--name", "^Kelvarin Launcher$"});
        std::size_t end = found.find('\n');
        if (end != std::string::npos && end > 0) m_windowId = found.substr(0, end);
        else pause(100);
    }
    return !m_windowId.empty();
}

Screenshot LauncherWindow::screenshot() {
    if (m_windowId.empty() && !waitForWindow()) return Screenshot();
    return parseXwd(runTool({"xwd", "-silent", "-id", m_windowId}));
}

std::string LauncherWindow::windowProperty(const std::string& name, const std::string& format) {
    if (m_windowId.empty() && !waitForWindow()) return std::string();
    std::vector<std::string> argv = {"xprop", "-id", m_windowId};
    if (!format.empty()) argv.insert(argv.end(), {"-f", name, format});
    argv.push_back(name);
    return runTool(argv);
}

ScreenText LauncherWindow::screenText() {
    m_lastScreen = decodeScreen(screenshot());
    return m_lastScreen;
}

bool LauncherWindow::waitForScreen(const std::function<bool(const ScreenText&)>& condition, int deadlineMs) {
    auto deadline = deadlineIn(deadlineMs);
    if (!waitForWindow(deadlineMs)) return false;
    while (true) {
        if (condition(screenText())) return true;
        if (Clock::now() >= deadline || !running()) return false;
        pause(50);
    }
}

bool LauncherWindow::waitForText(const std::string& text, int deadlineMs) {
    return waitForScreen([&](const ScreenText& screen) { return findText(screen, text) != nullptr; },
                         deadlineMs);
}

void LauncherWindow::movePointer(int x, int y) {
    if (m_windowId.empty()) waitForWindow();
    runTool({"xdotool", "mousemove", "--window", m_windowId, std::to_string(x), std::to_string(y)});
}

void LauncherWindow::movePointerToCell(double column, double row) {
    movePointer(static_cast<int>(column * 32 + 16), static_cast<int>(row * 32 + 16));
}

void LauncherWindow::pressLeftButton() {
    runTool({"xdotool", "mousedown", "1"});
}

void LauncherWindow::releaseLeftButton() {
    runTool({"xdotool", "mouseup", "1"});
}

void LauncherWindow::holdLeftButton(int milliseconds) {
    pressLeftButton();
    pause(milliseconds);
    releaseLeftButton();
}

void LauncherWindow::quickClickCellBetweenFrames(double column, double row, int milliseconds) {
    movePointerToCell(column, row);
    pause(100);  // a few frames see the pointer there first
    kill(m_pid, SIGSTOP);
    holdLeftButton(milliseconds);
    kill(m_pid, SIGCONT);
}

void LauncherWindow::pressEscape() {
    runTool({"xdotool", "key", "--window", m_windowId, "Escape"});
}

void LauncherWindow::sendCloseRequest() {
    runTool({builtProgram("kelvarin-x-close-request"), m_windowId});
}

int LauncherWindow::startWindowTool(const std::string& tool, int* output) {
    int outPipe[2];
    if (pipe(outPipe) != 0) return -1;
    int pid = startProcess({builtProgram(tool)}, {{"DISPLAY", m_display.name()}}, outPipe[1], -1);
    close(outPipe[1]);
    *output = outPipe[0];
    readLine(*output, deadlineIn(30000));
    return pid;
}

void LauncherWindow::stopWindowTool(int& pid, int& output) {
    stopProcess(pid, SIGTERM);
    pid = -1;
    if (output >= 0) close(output);
    output = -1;
}

void LauncherWindow::takeFocusAway() {
    stopFocusThief();
    // "focused" once it holds the focus
    m_focusThiefPid = startWindowTool("kelvarin-x-focus-thief", &m_focusThiefOutput);
}

void LauncherWindow::coverWithAnotherWindow() {
    uncover();
    // "covering" once its window is on screen
    m_coverPid = startWindowTool("kelvarin-x-cover", &m_coverOutput);
}

void LauncherWindow::uncover() {
    stopWindowTool(m_coverPid, m_coverOutput);
}

void LauncherWindow::unmapWindow() {
    runTool({"xdotool", "windowunmap", "--sync", m_windowId});
}

void LauncherWindow::mapWindow() {
    runTool({"xdotool", "windowmap", "--sync", m_windowId});
}

void LauncherWindow::giveFocusBack() {
    runTool({"xdotool", "windowfocus", "--sync", m_windowId});
}

bool LauncherWindow::hasFocus() {
    std::string focused = runTool({"xdotool", "getwindowfocus"});
    return !m_windowId.empty() && focused == m_windowId + "\n";
}

bool LauncherWindow::waitUntilActive(bool active, int deadlineMs) {
    if (!m_windowsWindowTool.empty()) return runWindowsWindowTool(active ? "active" : "inactive", deadlineMs);
    auto deadline = deadlineIn(deadlineMs);
    while (hasFocus() != active) {
        if (Clock::now() >= deadline) return false;
        pause(20);
    }
    return true;
}

bool LauncherWindow::sendWindowsMessage(const std::string& what) {
    return !m_windowsWindowTool.empty() && runWindowsWindowTool(what, defaultDeadlineMs);
}

bool LauncherWindow::runWindowsWindowTool(const std::string& word, int deadlineMs) {
    std::vector<std::string> argv = m_windowsWindowTool;
    argv.push_back(word);
    int outPipe[2];
    if (pipe(outPipe) != 0) return false;
    int pid = startProcess(argv, m_environment, outPipe[1], -1);
    close(outPipe[1]);
    bool done = readLine(outPipe[0], deadlineIn(deadlineMs)) == word;
    close(outPipe[0]);
    stopProcess(pid, SIGKILL);  // still watching when the deadline passed
    return done;
}

void LauncherWindow::stopFocusThief() {
    stopWindowTool(m_focusThiefPid, m_focusThiefOutput);
}

bool LauncherWindow::running() {
    if (m_pid <= 0 || m_exitCode >= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
    m_exitCode = exitStatusOf(status);
    return false;
}

bool LauncherWindow::waitForExit(int* exitCode, int deadlineMs) {
    auto deadline = deadlineIn(deadlineMs);
    while (running() && Clock::now() < deadline) pause(20);
    if (exitCode) *exitCode = m_exitCode;
    return m_pid > 0 && !running();
}

std::string LauncherWindow::output() const {
    return readFile(m_files / "stdout.txt");
}

std::string LauncherWindow::diagnosis() {
    return "display " + m_display.name() + ", window " + m_windowId + "\nlast screen:\n" +
           describe(m_lastScreen) + "launcher output:\n" + output() + "\nlauncher errors:\n" +
           readFile(m_files / "stderr.txt") +
           "\nXvfb log:\n" + m_display.log();
}

}  // namespace testsupport
