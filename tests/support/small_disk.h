// A small disk that really fills up: a tmpfs of a given size mounted on a folder for the
// object's lifetime (Linux only). Mounting needs root; where the system refuses it, mounted()
// is false and reason() says why, for the test to skip with.
#pragma once

#include <string>

namespace testsupport {

class SmallDisk {
public:
    // Mounts a tmpfs of bytes (rounded up to whole pages) on path, made when missing.
    SmallDisk(const std::string& path, unsigned long long bytes);
    ~SmallDisk();  // unmounts; what was written there is gone
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_reason;
};

}  // namespace testsupport
