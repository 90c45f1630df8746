// A file written from its start to its end, piece by piece: bytes handed over, or a range of
// another open file copied by the system (platform::copyFileRange, which clones the blocks where
// the file system can). Its SHA-256 is taken once, of what the file holds: a thread of its own
// reads back what was written, while the next piece is written, so the hash is of the bytes a
// reader will find there and costs little more time than the copy. Written pieces are handed to
// the system's write-back at once, so the flush before the file is used has little left to do.
#pragma once

#include "install/digest.h"
#include "platform/result.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class AssembledFile {
public:
    AssembledFile() = default;
    ~AssembledFile();
    AssembledFile(const AssembledFile&) = delete;
    AssembledFile& operator=(const AssembledFile&) = delete;

    // A new, empty file at path (whatever lay there removed, as platform::createNewFile does);
    // what this object held before is dropped.
    platform::Result create(const std::string& path);

    platform::Result append(const char* data, std::size_t size);
    // size bytes of source from offset; a source that ends before them is a failure.
    platform::Result appendCopy(std::FILE* source, std::uint64_t offset, std::uint64_t size);

    std::uint64_t size() const { return m_size; }
    // Waits for the hash of everything appended and gives it as lowercase hex; fails when the
    // file could not be read back. Call once, after the last append.
    platform::Result finish(std::string& sha256Hex);
    // The file open for writing (for its mode and its flush); closed by close.
    std::FILE* file() { return m_file.get(); }
    platform::Result close();

private:
    void written(std::uint64_t size);
    void hashWritten();
    void stopHashing();

    using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;
    File m_file{nullptr, std::fclose};
    File m_readBack{nullptr, std::fclose};
    std::uint64_t m_size = 0;
    std::uint64_t m_sentToDisk = 0;  // bytes handed to the write-back

    // Shared with the hashing thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_written = 0;  // bytes the thread may read back
    std::uint64_t m_hashed = 0;
    bool m_ending = false;  // hash what is written, then end
    bool m_dropped = false;  // end now
    bool m_unreadable = false;
    Digest m_digest{Digest::Kind::Sha256};
    std::thread m_hasher;
};
