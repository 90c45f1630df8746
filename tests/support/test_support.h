// Small helpers the tests share: temporary folders, files, environment and captured stdout.
#pragma once

#include <functional>
#include <set>
#include <string>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder's path, without a trailing slash.
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets (or, with nullptr, unsets) an environment variable and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld;
};

// Everything written to file descriptor 1 (printf and std::cout alike) between construction
// and text() is captured instead of shown.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Stops capturing (once) and returns what was written.
    std::string text();

private:
    int m_savedFd;
    std::string m_file;
    std::string m_text;
    bool m_done = false;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);  // empty when missing
bool fileExists(const std::string& path);
// How many times part occurs in text (overlapping ones included).
std::size_t countOccurrences(const std::string& text, const std::string& part);

// Polls condition every 20 ms for up to deadlineMs; true once it holds.
bool waitUntil(const std::function<bool()>& condition, int deadlineMs);

// Waits up to timeoutMs for a file to appear; true when it did.
bool waitForFile(const std::string& path, int timeoutMs);

// Every path below root, relative to it, with "/" between components.
std::set<std::string> everythingBelow(const std::string& root);

// Path of a program built beside the tests (CMake passes the build folder in).
std::string builtProgram(const std::string& name);

}  // namespace testsupport
