/*
 * Writes a file on the calling thread while a second thread reads it back and hashes it. Each
 * successful append or copy step ends in written, which publishes the new length under the mutex
 * and wakes hashWritten. finish lets that thread catch up, while stopHashing cuts it short, so
 * finish has to come before close.
 */
#include "update/assembled_file.h"

#include "platform/files.h"

#include <algorithm>
#include <vector>

namespace {

// What is written is read back for its hash in pieces of this size: the memory a file of any
// size takes.
constexpr std::size_t readBackPiece = 1 << 20;
// A long copy goes in steps of this size, each hashed and sent to the disk while the next one
// is copied.
constexpr std::uint64_t copyStep = 32 << 20;

}  // namespace

AssembledFile::~AssembledFile() {
    // A std::thread destroyed while still joinable terminates the program, and this one uses the
    // object's members.
    stopHashing();
}

void AssembledFile::stopHashing() {
    if (!m_hasher.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dropped = true;
    }
    m_changed.notify_all();
    m_hasher.join();
}

platform::Result AssembledFile::create(const std::string& path) {
    // The old thread may still be reading through m_readBack, so it is joined before the handles
    // and counters it uses are replaced.
    stopHashing();
    m_readBack.reset();
    m_file.reset(platform::createNewFile(path));
    if (!m_file) return platform::lastSystemError();
    m_readBack.reset(platform::openFile(path, "rb"));
    if (!m_readBack) return platform::lastSystemError();
    m_size = m_sentToDisk = m_written = m_hashed = 0;
    m_ending = m_dropped = m_unreadable = false;
    m_digest = Digest(Digest::Kind::Sha256);
    m_hasher = std::thread([this] { hashWritten(); });
    return platform::success();
}

void AssembledFile::written(std::uint64_t size) {
    m_size += size;
    // Small appends add up until 32 MiB are due. A 70 MiB copy into an empty file sends 32 and 32;
    // the last 6 wait for later appends.
    if (m_size - m_sentToDisk >= copyStep) {
        platform::startWriteBack(m_file.get(), m_sentToDisk, m_size - m_sentToDisk);
        m_sentToDisk = m_size;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written = m_size;
    }
    m_changed.notify_all();
}

platform::Result AssembledFile::append(const char* data, std::size_t size) {
    platform::Result put = platform::writeFileAt(m_file.get(), m_size, data, size);
    if (put) written(size);
    return put;
}

platform::Result AssembledFile::appendCopy(std::FILE* source, std::uint64_t offset, std::uint64_t size) {
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t step = std::min(size - done, copyStep);
        platform::Result copied = platform::copyFileRange(source, offset + done, m_file.get(), m_size, step);
        if (!copied) return copied;
        written(step);
        done += step;
    }
    return platform::success();
}

void AssembledFile::hashWritten() {
    std::vector<char> buffer(readBackPiece);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_dropped || m_ending || m_hashed < m_written; });
        if (m_dropped || m_hashed == m_written) return;  // dropped, or ending with everything hashed
        // Bytes below m_written are not written again, so this range can be read and hashed
        // without the lock while the writer goes on appending.
        const std::uint64_t from = m_hashed, to = m_written;
        lock.unlock();
        bool read = true;
        for (std::uint64_t at = from; read && at < to;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, buffer.size()));
            // A short read counts as a failure, since the range was already reported written.
            read = platform::readFileAt(m_readBack.get(), at, buffer.data(), piece) == piece;
            if (read) m_digest.update(buffer.data(), piece);
            at += piece;
        }
        lock.lock();
        if (!read) {
            m_unreadable = true;
            return;
        }
        m_hashed = to;
    }
}

platform::Result AssembledFile::finish(std::string& sha256Hex) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_hasher.joinable()) m_hasher.join();
    // The join makes m_unreadable and m_digest readable here without the lock.
    if (m_unreadable) return platform::failure("cannot read back the file written");
    sha256Hex = m_digest.finishHex();
    return platform::success();
}

platform::Result AssembledFile::close() {
    stopHashing();
    m_readBack.reset();
    if (!m_file) return platform::success();
    // release gives up ownership first, so the file is closed once and the result of fclose can be
    // reported.
    return std::fclose(m_file.release()) == 0 ? platform::success() : platform::lastSystemError();
}
