// Digests of the package as it streams, computed on a thread of their own: hashing a large
// package takes about as long as receiving it, so it runs beside the transfer instead of after
// each piece of it.
#pragma once

#include "install/digest.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StreamDigests {
public:
    // One digest per kind; with none, nothing is computed and no thread is started.
    explicit StreamDigests(const std::vector<Digest::Kind>& kinds);
    ~StreamDigests();
    StreamDigests(const StreamDigests&) = delete;
    StreamDigests& operator=(const StreamDigests&) = delete;

    // Copies the bytes for the digests; waits only while the hashing thread is far behind.
    void add(const char* data, std::size_t size);
    // Waits until every byte added is hashed; the digests as lowercase hex, in the order of
    // the kinds. Call once.
    std::vector<std::string> finish();

private:
    using Block = std::vector<char>;

    void hashBlocks();
    void handOver();

    std::vector<Digest> m_digests;
    Block m_filling;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_full;   // waiting to be hashed, oldest first
    std::vector<Block> m_spare;  // hashed, for reuse
    bool m_ending = false;
    std::thread m_hasher;
};
