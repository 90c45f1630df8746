/*
 * Paces reads by keeping m_due, the time at which the bytes read so far are paid for. A read loop
 * calls holdBack before a read and tookNow after it; both load the limit afresh and pass it with
 * the steady clock's time to the plain arithmetic.
 */
#include "net/read_pace.h"

#include <algorithm>
#include <thread>

double ReadPace::waitBeforeRead(std::uint64_t rate, double now) {
    if (rate != m_rate) {
        // A new rate (or the first) starts its schedule now: what was owed at the old one is
        // neither paid nor kept.
        m_rate = rate;
        m_due = now;
    }
    if (rate == 0) return 0;
    return std::max(0.0, m_due - now);
}

void ReadPace::took(std::size_t count, std::uint64_t rate, double now) {
    // If the limit changed during the read, these bytes are not charged; the next waitBeforeRead
    // starts the new schedule.
    if (rate == 0 || rate != m_rate) return;
    // At 100000 bytes per second, 10000 bytes taken at 10.0 with m_due at 9.0 give 9.95 + 0.1 =
    // 10.05, a wait of 0.05 s.
    m_due = std::max(m_due, now - slackSeconds) + static_cast<double>(count) / static_cast<double>(rate);
}

std::size_t ReadPace::largestRead(std::uint64_t rate, std::size_t bufferSize) {
    if (rate == 0) return bufferSize;
    const double share = static_cast<double>(rate) * readSeconds;
    // Compared as doubles first, because casting a double too large for size_t is undefined.
    const std::size_t bytes = share >= static_cast<double>(bufferSize) ? bufferSize : static_cast<std::size_t>(share);
    return std::min(bufferSize, std::max(bytes, smallestRead));
}

double ReadPace::steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ReadPace::holdBack(const std::atomic<std::uint64_t>& limit, sf::Time longestHold) {
    const double wait = waitBeforeRead(limit.load(std::memory_order_relaxed), steadySeconds());
    if (wait <= 0) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min<double>(wait, longestHold.asSeconds())));
    return true;
}

void ReadPace::tookNow(std::size_t count, const std::atomic<std::uint64_t>& limit) {
    took(count, limit.load(std::memory_order_relaxed), steadySeconds());
}
