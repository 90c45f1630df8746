// Holds a transfer's socket reads to a rate the player chose: while bytes are not due, nothing
// is read, so the kernel's receive buffer fills and TCP's window closes on the sender, and the
// line is really left to others. The rate is read before every read and may change at any
// time (0: no limit); a new rate counts from the moment it is seen.
//
// The arithmetic is a schedule: every byte read is paid for at the rate, and a read waits until
// the bytes before it are paid. A line slower than the rate earns no credit beyond slackSeconds,
// so a burst after a slow spell stays short. Over any span the bytes read are at most
// rate x span plus one read and the slack; on a faster line they fall short of that by at most
// one read, so the average holds to the rate.
#pragma once

#include <SFML/System/Time.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

class ReadPace {
public:
    // Credit a line slower than the rate may carry into the next read.
    static constexpr double slackSeconds = 0.05;
    // A read takes at most this many seconds' worth of bytes at the rate, at least smallestRead:
    // short reads keep the pacing smooth, not so short that they cost more than they carry.
    static constexpr double readSeconds = 0.02;
    static constexpr std::size_t smallestRead = 4096;

    // The arithmetic, on a clock of seconds the caller gives (any origin, never going back).
    // How long the next read must wait at rate (bytes per second) at now; 0 when it may read.
    double waitBeforeRead(std::uint64_t rate, double now);
    // After a read that took count bytes at now.
    void took(std::size_t count, std::uint64_t rate, double now);
    // The most bytes the next read may take at rate, with a buffer of bufferSize.
    static std::size_t largestRead(std::uint64_t rate, std::size_t bufferSize);

    // The same on the steady clock, as a client's read loop uses it. Sleeps for what the rate in
    // limit asks, at most longestHold at a time (so a stop flag is seen), and returns whether
    // it slept: then the caller reads nothing this turn and asks again.
    bool holdBack(const std::atomic<std::uint64_t>& limit, sf::Time longestHold);
    void tookNow(std::size_t count, const std::atomic<std::uint64_t>& limit);

private:
    static double steadySeconds();

    std::uint64_t m_rate = 0;
    double m_due = 0;  // when the bytes read so far are paid for at m_rate
};
