// The two lines under the percentage on the UPDATING... screen: how much of the package has
// arrived ("312.4 MB OF 1.2 GB") and how fast it comes with the time left
// ("48.1 MB/S  0:19 LEFT"). The speed is the average over the last few seconds of samples the
// frame loop takes, so one slow or fast frame does not make the numbers jump.
#pragma once

#include "update/update_download.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// A byte count in decimal units with one decimal: "512 B", "1.5 KB", "312.4 MB", "1.2 GB".
// Whole bytes have no decimal. A value that rounds to 1000 of a unit is shown in the next one;
// GB is the largest unit.
std::string formatByteCount(std::uint64_t bytes);

// A duration in whole seconds as m:ss, or h:mm:ss from one hour on: "0:19", "1:02:05".
std::string formatDuration(std::uint64_t seconds);

// "<received> OF <total>", or only the received count when the total is 0 (not known).
std::string bytesLine(std::uint64_t received, std::uint64_t total);

// The speed and the time left at that speed: "48.1 MB/S  0:19 LEFT". Without a known total
// (0), or at no speed, only the speed; before there is a speed, empty. The time left is
// rounded up to whole seconds, so it reads 0:00 only once everything is there.
// withTimeLeft false leaves the time left out: too little of the transfer is done to tell.
std::string speedLine(std::optional<double> bytesPerSecond, std::uint64_t received, std::uint64_t total,
                      bool withTimeLeft = true);

// The line under the bytes: the speed line while the package arrives, "UNPACKING" while the
// worker unpacks or switches the new files into place.
std::string statusLine(UpdatePhase phase, std::optional<double> bytesPerSecond, std::uint64_t received,
                       std::uint64_t total, bool withTimeLeft = true);

// Averages the transfer speed over a sliding window of recent samples.
class TransferRate {
public:
    static constexpr double windowSeconds = 4.0;
    // Less than this between the oldest and the newest sample gives no speed yet: a first frame
    // a few milliseconds after the start would make one chunk look like a huge speed.
    static constexpr double shortestSpanSeconds = 0.5;

    // Records that received bytes had arrived at the time given (seconds on a steady clock,
    // any origin). A count lower than the last one starts the averaging afresh: a new run.
    void sample(std::uint64_t received, double seconds);
    // Bytes per second over the window; none before the samples span shortestSpanSeconds.
    std::optional<double> bytesPerSecond() const;
    // Whether enough of the transfer is done for a time left worth showing: a fiftieth of what
    // the run has to fetch (from its first sample to total), or five seconds since it.
    bool timeLeftKnown(std::uint64_t total) const;
    void clear() {
        m_samples.clear();
        m_first.reset();
    }

private:
    struct Sample {
        std::uint64_t received;
        double seconds;
    };
    std::deque<Sample> m_samples;
    std::optional<Sample> m_first;  // the run's first sample, kept after the window moves on
};
