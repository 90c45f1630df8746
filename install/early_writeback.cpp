#include "install/early_writeback.h"

#include "platform/files.h"

#include <chrono>

namespace {

// Long enough that the flushes' journal commits stay a small share of the unpack; short enough
// that little is left for the last flush.
constexpr std::chrono::milliseconds flushInterval{200};

}  // namespace

EarlyWriteback::EarlyWriteback(std::string folder) : m_folder(std::move(folder)) {
    if (platform::flushesWholeFileSystems) m_thread = std::thread(&EarlyWriteback::flushUntilStopped, this);
}

EarlyWriteback::~EarlyWriteback() {
    (void)stop();
}

platform::Result EarlyWriteback::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    if (m_thread.joinable()) m_thread.join();
    return m_failure;
}

void EarlyWriteback::flushUntilStopped() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopped.wait_for(lock, flushInterval, [this] { return m_stopping; })) {
        lock.unlock();
        platform::Result flushed = platform::flushFileSystem(m_folder);
        lock.lock();
        if (!flushed && m_failure) m_failure = flushed;
    }
}
