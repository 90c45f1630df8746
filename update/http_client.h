// HTTP/1.x client with transfer counters. (Declarations only so far; the client itself is
// being built.)
#pragma once

#include <atomic>
#include <cstdint>

class HttpClient {
public:
    HttpClient() = default;

    // Response bytes received in the current or last request; safe from any thread.
    std::uint32_t getBytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint32_t> m_bytesReceived{0};
};
