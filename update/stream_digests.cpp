#include "update/stream_digests.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t blockSize = 1024 * 1024;
// Blocks waiting at most: bounds the memory (and how far the hashing may lag) at 4 MiB.
constexpr std::size_t mostWaiting = 4;

}  // namespace

StreamDigests::StreamDigests(const std::vector<Digest::Kind>& kinds) {
    for (Digest::Kind kind : kinds) m_digests.emplace_back(kind);
    if (m_digests.empty()) return;
    m_filling.reserve(blockSize);
    m_hasher = std::thread(&StreamDigests::hashBlocks, this);
}

StreamDigests::~StreamDigests() {
    if (m_hasher.joinable()) finish();
}

void StreamDigests::add(const char* data, std::size_t size) {
    if (m_digests.empty()) return;
    while (size > 0) {
        const std::size_t taken = std::min(size, blockSize - m_filling.size());
        m_filling.insert(m_filling.end(), data, data + taken);
        data += taken;
        size -= taken;
        if (m_filling.size() == blockSize) handOver();
    }
}

// Queues the block being filled and takes a spare one to fill next.
void StreamDigests::handOver() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_full.size() < mostWaiting; });
    m_full.push_back(std::move(m_filling));
    m_filling.clear();
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
        m_filling.clear();
    }
    m_filling.reserve(blockSize);
    lock.unlock();
    m_changed.notify_all();
}

void StreamDigests::hashBlocks() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_full.empty() || m_ending; });
        if (m_full.empty()) return;
        Block block = std::move(m_full.front());
        m_full.pop_front();
        lock.unlock();
        m_changed.notify_all();
        for (Digest& digest : m_digests) digest.update(block.data(), block.size());
        lock.lock();
        m_spare.push_back(std::move(block));
    }
}

std::vector<std::string> StreamDigests::finish() {
    std::vector<std::string> hex;
    if (!m_hasher.joinable()) return hex;
    if (!m_filling.empty()) handOver();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_hasher.join();
    for (Digest& digest : m_digests) hex.push_back(digest.finishHex());
    return hex;
}
