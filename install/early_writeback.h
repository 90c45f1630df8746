// Putting a staged package on its way to the disk while it is still being unpacked, so that the
// flush after its last file waits for little: without it, every byte of a package of many small
// files is written out only then, and the install stands still for the disk.
//
// Where the system flushes a whole file system in one call (platform::flushesWholeFileSystems),
// a thread flushes the folder's file system again and again until stop(); elsewhere nothing
// runs (each file is flushed as it is closed). The flushes only start write-back earlier: the
// caller still flushes after the last file. A write-back error such a flush finds is reported
// to it once, not to a later flush: stop() hands it on.
#pragma once

#include "platform/result.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class EarlyWriteback {
public:
    explicit EarlyWriteback(std::string folder);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback&) = delete;
    EarlyWriteback& operator=(const EarlyWriteback&) = delete;

    // Ends the flushing (waits for the one under way). The first failure of a flush, else success.
    platform::Result stop();

private:
    void flushUntilStopped();

    std::string m_folder;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    platform::Result m_failure;
    std::thread m_thread;
};
