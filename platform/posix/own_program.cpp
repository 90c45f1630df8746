// The running program, exec and a bounded wait for a child, on POSIX.
#include "platform/own_program.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; runAndWait passes it on so that the child gets
// this process's environment.
extern "C" char** environ;

namespace platform {

namespace {

// The pointers lead into program and arguments, so both must outlive the exec or spawn. Element 0
// of arguments is skipped because program takes its place: {"old", "-v"} becomes {program, "-v",
// nullptr}.
std::vector<char*> argumentVector(const std::string& program, std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].data());
    argv.push_back(nullptr);
    return argv;
}

// Monotonic, so a change of the wall clock neither shortens nor stretches a deadline.
long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

std::string runningProgramPath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and truncates silently, so a result that fills the buffer may be
    // cut short and counts as a failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return std::string();
    return std::string(path, static_cast<std::size_t>(length));
}

std::string programFileName(const std::string& stem) {
    return stem;
}

std::string versionsRootForStarter(const std::string& starterPath) {
    const std::size_t slash = starterPath.find_last_of('/');
    // "/usr/bin/x" gives "/usr/bin/../lib/kelvarin-launcher/"; a bare name is taken relative to
    // the current folder.
    const std::string folder = slash == std::string::npos ? std::string(".") : starterPath.substr(0, slash);
    return folder + "/../lib/kelvarin-launcher/";
}

Result handOverTo(const std::string& program, const std::vector<std::string>& arguments, int&) {
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv = argumentVector(program, copy);
    // execv returns only when it failed, so reaching the next line is itself the failure.
    execv(program.c_str(), argv.data());
    return failure(program + ": " + std::strerror(errno));
}

Result runAndWait(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs,
                  int& exitCode) {
    // program goes in first because argumentVector skips element 0; without it the caller's first
    // argument would be lost.
    std::vector<std::string> copy(1, program);
    copy.insert(copy.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = argumentVector(program, copy);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error instead of setting errno.
    if (error != 0) return failure(program + ": " + std::strerror(error));
    const long long deadline = nowMs() + timeoutMs;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return failure(std::string("waitpid: ") + std::strerror(errno));
        if (nowMs() >= deadline) {
            kill(pid, SIGKILL);
            // Reaps the killed child so that no zombie stays behind; a signal only restarts the
            // wait.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return failure("did not end within " + std::to_string(timeoutMs) + " ms");
        }
        pause(10);
    }
    // The shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 137.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return success();
}

bool userMayWrite(const std::string& folder) {
    // Creating an entry in a folder takes search permission as well as write permission.
    return access(folder.c_str(), W_OK | X_OK) == 0;
}

void pause(int milliseconds) {
    timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept remainder in wait, so a signal does not shorten the pause.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
