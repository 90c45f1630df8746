#include "tests/support/small_disk.h"

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace testsupport {

SmallDisk::SmallDisk(const std::string& path, unsigned long long bytes) : m_path(path) {
    mkdir(path.c_str(), 0755);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        m_mounted = true;
    } else {
        m_reason = "cannot mount a tmpfs on " + path + ": " + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    // Detached, so that a file a test left open cannot keep the mount in the temporary folder.
    if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
}

}  // namespace testsupport
