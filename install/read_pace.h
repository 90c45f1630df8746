// How fast a background reader may take bytes from the disk, so that the machine stays usable
// while it reads: a running average of at most bytesPerSecond. Pure arithmetic on the times
// the caller passes in; the caller sleeps.
#pragma once

#include <cstdint>

class ReadPace {
public:
    // 0: unlimited, never a wait.
    explicit ReadPace(std::uint64_t bytesPerSecond) : m_rate(bytesPerSecond) {}

    // After count more bytes were read at time now (seconds on a steady clock): how many
    // seconds to wait before the next read, so that the bytes since the pace began average no
    // more than the rate. The first call starts the pace at now. A reader that fell behind by
    // more than catchUpLimit (a slow disk, a thread that was not scheduled) starts afresh
    // instead of reading in a burst to catch up.
    double afterRead(std::uint64_t count, double now);

    // How far behind the rate a reader may fall and still catch up, in seconds.
    static constexpr double catchUpLimit = 0.25;

private:
    std::uint64_t m_rate;
    bool m_started = false;
    double m_origin = 0;          // when the bytes counted began
    std::uint64_t m_counted = 0;  // bytes read since m_origin
};
