/*
 * Folds a gap, a deadline and a rate floor into one wait length and one verdict per wait, all read
 * from a single clock. The caller runs startReceiving once, then alternates nextWait and afterWait
 * while the verdict is Going. A deadline or floor that is off is held as zero and skipped.
 */
#include "net/transfer_pace.h"

#include "net/http_bounds.h"

#include <algorithm>

TransferPace::TransferPace(const HttpBounds& bounds, bool streamed, sf::Time spent)
    : m_receive(bounds.receive),
      // A deadline already used up stays a deadline: the smallest one left.
      m_deadline(streamed || bounds.deadline == sf::Time::Zero ? sf::Time::Zero
                                                              : std::max(bounds.deadline - spent, sf::microseconds(1))),
      m_floorRate(streamed ? bounds.floorRate : 0),
      m_floorWindow(streamed && bounds.floorRate > 0 ? bounds.floorWindow : sf::Time::Zero) {}

void TransferPace::startReceiving() {
    m_lastArrival = m_clock.getElapsedTime();
    m_windowStart = m_lastArrival;
}

sf::Time TransferPace::nextWait() const {
    const sf::Time now = m_clock.getElapsedTime();
    sf::Time wait = m_lastArrival + m_receive - now;
    if (m_deadline > sf::Time::Zero) wait = std::min(wait, m_deadline - now);
    if (m_floorWindow > sf::Time::Zero) wait = std::min(wait, m_windowStart + m_floorWindow - now);
    return std::max(wait, sf::milliseconds(1));
}

TransferPace::Verdict TransferPace::afterWait(std::size_t count, bool closed) {
    const sf::Time now = m_clock.getElapsedTime();
    m_total += count;
    // Set before the gap test below, so bytes that arrive late still restart the gap.
    if (count > 0) m_lastArrival = now;
    // A failure wins over an end that comes at the same time: a response cut by a bound is
    // never taken as whole.
    if (m_deadline > sf::Time::Zero && now >= m_deadline) return Verdict::Failed;
    if (windowFallsShort(now)) return Verdict::Failed;
    if (closed || now - m_lastArrival >= m_receive) return Verdict::Ended;
    return Verdict::Going;
}

bool TransferPace::windowFallsShort(sf::Time now) {
    if (m_floorWindow <= sf::Time::Zero || now - m_windowStart < m_floorWindow) return false;
    const double owed = static_cast<double>(m_floorRate) * (now - m_windowStart).asSeconds();
    // The debt grows with the real elapsed time: at a floor of 1000, a window first checked after
    // 10.5 s owes 10500 bytes, and exactly 10500 passes.
    if (static_cast<double>(m_total - m_windowStartTotal) < owed) return true;
    m_windowStart = now;
    m_windowStartTotal = m_total;
    return false;
}
