/*
 * Implements the shared test helpers, several of which undo their effect when they go out of
 * scope. TempDir and StdoutCapture both get their paths from freshTemporaryPath, which tries
 * random names until the given function manages to create one. StdoutCapture points descriptor 1
 * at such a file and puts the saved descriptor back before it reads the file. waitForFile is
 * waitUntil with a file check as its condition.
 */
#include "tests/support/test_support.h"
#include "tests/support/os_calls.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// A path under the system's temporary folder that did not exist a moment ago, made by make
// (which reports false when the name is taken).
template <typename Make>
std::string freshTemporaryPath(const std::string& prefix, Make make) {
    static std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // A taken name costs one attempt. After 100 failures the result is an empty path, which
    // callers have to expect.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = (base / (prefix + std::to_string(random() % 1000000000))).string();
        if (make(path)) return path;
    }
    return std::string();
}

}  // namespace

TempDir::TempDir() {
    m_path = freshTemporaryPath("kelvarin-test-", [](const std::string& path) {
        std::error_code error;
        // For a folder that already exists create_directory returns false without an error, so two
        // tests can't end up sharing one.
        return std::filesystem::create_directory(path, error) && !error;
    });
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only folders left by a test would stop the removal.
    for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored)) {
        // A mode change through a link would reach whatever it points at, outside the folder.
        if (entry.is_symlink(ignored)) continue;
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied before the change, since setting the variable may invalidate the pointer getenv
    // returned. m_hadOld tells an unset variable from one set to an empty value, which m_old alone
    // could not.
    const char* old = std::getenv(name);
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    os::setEnvironment(name, value);
}

ScopedEnv::~ScopedEnv() {
    os::setEnvironment(m_name.c_str(), m_hadOld ? m_old.c_str() : nullptr);
}

StdoutCapture::StdoutCapture() {
    // Text printed earlier may still sit in the buffers; flushed now, it goes to the real stdout
    // and not into the capture.
    std::fflush(stdout);
    std::cout.flush();
    std::FILE* file = nullptr;
    m_file = freshTemporaryPath("kelvarin-stdout-", [&file](const std::string& path) {
        if (std::filesystem::exists(path)) return false;
        file = std::fopen(path.c_str(), "wb");
        return file != nullptr;
    });
    m_savedFd = os::duplicateDescriptor(1);
    if (file) {
        os::redirectDescriptor(os::descriptorOf(file), 1);
        // Descriptor 1 is a duplicate by now and keeps the file open.
        std::fclose(file);
    }
}

StdoutCapture::~StdoutCapture() {
    // Restores stdout when the test never called text(); after such a call m_done makes this do
    // nothing.
    text();
}

std::string StdoutCapture::text() {
    if (m_done) return m_text;
    m_done = true;
    // Must happen while descriptor 1 still leads to the file, or the last buffered output would be
    // missing from the result.
    std::fflush(stdout);
    std::cout.flush();
    os::redirectDescriptor(m_savedFd, 1);
    os::closeDescriptor(m_savedFd);
    m_text = readFile(m_file);
    std::remove(m_file.c_str());
    return m_text;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::size_t countOccurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moves on by one character, not by the length of part: "aa" is found twice in "aaa", at 0 and
    // 1.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

bool fileExists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

bool waitUntil(const std::function<bool()>& condition, int deadlineMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of 0.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool waitForFile(const std::string& path, int timeoutMs) {
    return waitUntil([&path] { return fileExists(path); }, timeoutMs);
}

std::set<std::string> everythingBelow(const std::string& root) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        found.insert(std::filesystem::relative(entry.path(), root).generic_string());
    }
    return found;
}

std::string builtProgram(const std::string& name) {
    return std::string(KELVARIN_TEST_BINARY_DIR) + "/" + name;
}

}  // namespace testsupport
