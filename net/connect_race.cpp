/*
 * Connects to one of several addresses by letting attempts overlap and keeping the first that
 * succeeds. attemptOrder arranges the resolver's list, and raceConnects runs one Race over such an
 * order. The loop starts an attempt when its turn comes, then waits on every socket in flight
 * until one is decided or something else falls due. The race owns the sockets in its in-flight
 * list: won and lost both close them, except the winner's, which passes to the caller.
 */
#include "net/connect_race.h"

#include "platform/sockets.h"

#include <SFML/System/Clock.hpp>

#include <algorithm>
#include <climits>

using platform::SocketAddress;

std::vector<SocketAddress> attemptOrder(const std::vector<SocketAddress>& resolved) {
    if (resolved.empty()) return {};
    std::vector<SocketAddress> first;
    std::vector<SocketAddress> other;
    // From A1, A2, A3, B1 the result is A1, B1, A2, A3: when the shorter family runs out, the
    // longer goes on alone.
    for (const SocketAddress& address : resolved) {
        (address.family == resolved.front().family ? first : other).push_back(address);
    }
    std::vector<SocketAddress> order;
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

namespace {

struct Attempt {
    std::size_t index;  // in the order
    sf::SocketHandle socket;
};

class Race {
public:
    Race(const std::vector<SocketAddress>& order, sf::Time bound, const std::atomic<bool>* stop, int staggerMs)
        : m_order(order), m_boundMs(bound.asMilliseconds()), m_stop(stop), m_staggerMs(staggerMs),
          m_ending(order.size()) {}

    RaceOutcome run();

private:
    int now() const { return m_clock.getElapsedTime().asMilliseconds(); }
    void startNext();
    int nextWait() const;
    RaceOutcome won(std::size_t inFlightIndex);
    RaceOutcome lost(const std::string& why);
    std::string attemptText(std::size_t index) const;

    const std::vector<SocketAddress>& m_order;
    int m_boundMs;
    const std::atomic<bool>* m_stop;
    int m_staggerMs;
    sf::Clock m_clock;
    std::vector<Attempt> m_inFlight;
    std::vector<std::string> m_ending;  // how each finished attempt ended
    std::size_t m_next = 0;
    int m_nextStartMs = 0;
};

void Race::startNext() {
    const std::size_t index = m_next++;
    platform::PendingConnect pending = platform::startConnect(m_order[index]);
    if (pending.result) {
        m_inFlight.push_back({index, pending.socket});
        m_nextStartMs = now() + m_staggerMs;
    } else {
        m_ending[index] = pending.result.reason;
        m_nextStartMs = now();  // a failed attempt hands over at once
    }
}

// The time until the loop must act again. With no stop flag, a bound of 5000 ms, a start due at
// 250 and the clock at 100, it is 150; a moment already past gives 0, not a negative wait.
int Race::nextWait() const {
    int wait = m_boundMs - now();
    if (m_next < m_order.size()) wait = std::min(wait, m_nextStartMs - now());
    if (m_stop) wait = std::min(wait, platform::connectStopCheckMs);
    return std::max(wait, 0);
}

RaceOutcome Race::run() {
    if (m_order.empty()) return lost("no address to connect to");
    for (;;) {
        if (m_stop && m_stop->load()) return lost("stopped while connecting");
        if (m_next < m_order.size() && (now() >= m_nextStartMs || m_inFlight.empty())) {
            startNext();
            continue;
        }
        // No address is left either, or the test above would have started it. The empty reason
        // leaves the attempts' own endings to explain the failure.
        if (m_inFlight.empty()) return lost("");
        if (now() >= m_boundMs) return lost("no answer within " + std::to_string(m_boundMs) + " ms");
        std::vector<sf::SocketHandle> sockets;
        for (const Attempt& attempt : m_inFlight) sockets.push_back(attempt.socket);
        const platform::ConnectOutcome outcome = platform::awaitAnyConnect(sockets, nextWait());
        if (outcome.index < 0) {
            // No socket was decided. Unless the wait itself failed, the loop goes round to look
            // again at the flag, the next start and the bound.
            if (!outcome.result) return lost(outcome.result.reason);
            continue;
        }
        if (outcome.result) return won(static_cast<std::size_t>(outcome.index));
        // A copy, since the erase below removes the entry. The index fits m_inFlight because
        // sockets was filled in the same order.
        const Attempt failed = m_inFlight[static_cast<std::size_t>(outcome.index)];
        m_ending[failed.index] = outcome.result.reason;
        platform::closeSocket(failed.socket);
        m_inFlight.erase(m_inFlight.begin() + outcome.index);
        // One failure brings the next start forward, even while other attempts are still under
        // way.
        m_nextStartMs = now();
    }
}

std::string Race::attemptText(std::size_t index) const {
    const std::string ending = m_ending[index].empty() ? "no answer yet" : m_ending[index];
    return platform::addressText(m_order[index]) + " (" + ending + ")";
}

RaceOutcome Race::won(std::size_t inFlightIndex) {
    RaceOutcome outcome;
    const Attempt winner = m_inFlight[inFlightIndex];
    outcome.socket = winner.socket;
    outcome.winner = m_order[winner.index];
    outcome.connectedAfterMs = now();
    // Attempts started after the winner are closed below but not listed.
    for (std::size_t index = 0; index < winner.index; ++index) outcome.lost.push_back(attemptText(index));
    for (const Attempt& attempt : m_inFlight) {
        if (attempt.socket != winner.socket) platform::closeSocket(attempt.socket);
    }
    return outcome;
}

// Every attempt started is named, in order, with how it ended.
RaceOutcome Race::lost(const std::string& why) {
    for (const Attempt& attempt : m_inFlight) platform::closeSocket(attempt.socket);
    std::string reason = why;
    for (std::size_t index = 0; index < m_next; ++index) {
        // Gives "why: first; second", or "first; second" when why is empty.
        reason += (reason.empty() ? "" : index == 0 ? ": " : "; ") + attemptText(index);
    }
    RaceOutcome outcome;
    outcome.result = platform::failure(reason);
    return outcome;
}

}  // namespace

RaceOutcome raceConnects(const std::vector<SocketAddress>& order, sf::Time bound, const std::atomic<bool>* stop,
                         int staggerMs) {
    return Race(order, bound, stop, staggerMs).run();
}
