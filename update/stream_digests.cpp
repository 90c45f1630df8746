#include "update/stream_digests.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t blockSize = 1024 * 1024;
// Blocks in the ring: one being filled, the rest waiting or being hashed. Bounds the memory
// (and how far the slowest digest may lag) at 4 MiB.
constexpr std::size_t ringBlocks = 4;

}  // namespace

StreamDigests::StreamDigests(const std::vector<Digest::Kind>& kinds) {
    for (Digest::Kind kind : kinds) m_digests.emplace_back(kind);
    if (m_digests.empty()) return;
    m_ring.resize(ringBlocks);
    m_ring.front().bytes.resize(blockSize);
    m_hashed.assign(m_digests.size(), 0);
    for (std::size_t digest = 0; digest < m_digests.size(); ++digest) {
        m_hashers.emplace_back(&StreamDigests::hashBlocks, this, digest);
    }
}

StreamDigests::~StreamDigests() {
    if (!m_hashers.empty()) finish();
}

// Only add and handOver touch the block being filled and m_filled changes only under the
// lock, so the filling needs no lock: no hashing thread reads a block before it is handed over.
void StreamDigests::add(const char* data, std::size_t size) {
    if (m_digests.empty()) return;
    while (size > 0) {
        Block& filling = m_ring[m_filled % m_ring.size()];
        const std::size_t taken = std::min(size, blockSize - filling.used);
        std::memcpy(filling.bytes.data() + filling.used, data, taken);
        filling.used += taken;
        data += taken;
        size -= taken;
        if (filling.used == blockSize) handOver();
    }
}

std::uint64_t StreamDigests::slowestHashed() const {
    return *std::min_element(m_hashed.begin(), m_hashed.end());
}

// Hands the block being filled to the hashing threads and waits until the next block of the
// ring has been hashed by all of them.
void StreamDigests::handOver() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_filled;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_filled - slowestHashed() < m_ring.size(); });
    lock.unlock();
    Block& next = m_ring[m_filled % m_ring.size()];
    if (next.bytes.empty()) next.bytes.resize(blockSize);
    next.used = 0;
}

void StreamDigests::hashBlocks(std::size_t digest) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_hashed[digest] < m_filled || m_ending; });
        if (m_hashed[digest] == m_filled) return;
        const Block& block = m_ring[m_hashed[digest] % m_ring.size()];
        lock.unlock();
        m_digests[digest].update(block.bytes.data(), block.used);
        lock.lock();
        ++m_hashed[digest];
        m_changed.notify_all();
    }
}

std::vector<std::string> StreamDigests::finish() {
    std::vector<std::string> hex;
    if (m_hashers.empty()) return hex;
    if (m_ring[m_filled % m_ring.size()].used > 0) handOver();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    for (std::thread& hasher : m_hashers) hasher.join();
    m_hashers.clear();
    for (Digest& digest : m_digests) hex.push_back(digest.finishHex());
    return hex;
}
