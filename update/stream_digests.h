// Digests of the package as it streams, each computed on a thread of its own: hashing a large
// package takes about as long as receiving it (MD5 alone about as long as the transfer), so each
// digest runs beside the transfer and beside the other instead of after each piece of it.
#pragma once

#include "install/digest.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

    // Copies the bytes for the digests; waits only while a hashing thread is far behind.
    void add(const char* data, std::size_t size);
    // Waits until every byte added is hashed; the digests as lowercase hex, in the order of
    // the kinds. Call once.
    std::vector<std::string> finish();

private:
    // A block of the ring: filled by add, read by every hashing thread, then filled again.
    struct Block {
        std::vector<char> bytes;
        std::size_t used = 0;
    };

    void hashBlocks(std::size_t digest);
    void handOver();
    std::uint64_t slowestHashed() const;

    std::vector<Digest> m_digests;
    std::vector<Block> m_ring;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_filled = 0;          // blocks handed over so far; m_ring[m_filled % size] is being filled
    std::vector<std::uint64_t> m_hashed;  // per digest: blocks it has hashed
    bool m_ending = false;
    std::vector<std::thread> m_hashers;
};
