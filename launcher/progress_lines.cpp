/*
 * Turns byte counts and timed samples into the text under the percentage. TransferRate keeps the
 * samples: bytesPerSecond averages over them, and timeLeftKnown judges whether an estimate is
 * worth showing. The line functions keep no state; they take such answers as arguments and format
 * them through formatDecimal and formatDuration.
 */
#include "launcher/progress_lines.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

const char* const units[] = {"B", "KB", "MB", "GB"};
constexpr std::size_t unitCount = sizeof units / sizeof units[0];

// value in tenths of the unit, rounded half up; the unit steps up while the rounded value
// would read 1000 or more.
std::string formatDecimal(double value) {
    std::size_t unit = 0;
    // Tests the rounded value, not the raw one: 999960 bytes reach 999.96 KB, which would read
    // 1000.0 KB, so they step once more to 1.0 MB.
    while (unit + 1 < unitCount && std::floor(value * 10.0 + 0.5) >= 10000.0) {
        value /= 1000.0;
        ++unit;
    }
    char text[48];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", std::floor(value + 0.5));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10.0 + 0.5) / 10.0, units[unit]);
    }
    return text;
}

}  // namespace

std::string formatByteCount(std::uint64_t bytes) {
    return formatDecimal(static_cast<double>(bytes));
}

std::string formatDuration(std::uint64_t seconds) {
    char text[48];
    const std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, minutes, rest);
    }
    return text;
}

std::string bytesLine(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return formatByteCount(received);
    return formatByteCount(received) + " OF " + formatByteCount(total);
}

std::string speedLine(std::optional<double> bytesPerSecond, std::uint64_t received, std::uint64_t total,
                      bool withTimeLeft) {
    if (!bytesPerSecond) return "";
    std::string line = formatDecimal(*bytesPerSecond) + "/S";
    // Must come before the division: with nothing left, a speed of 0 would give NaN, which passes
    // the century test and reaches the integer conversion.
    if (total == 0 || *bytesPerSecond <= 0.0 || !withTimeLeft) return line;
    // The counts are unsigned, so receiving more than the total would wrap without this test.
    const std::uint64_t left = total > received ? total - received : 0;
    const double seconds = std::ceil(static_cast<double>(left) / *bytesPerSecond);
    // Beyond a century the estimate says nothing; it also keeps the conversion in range.
    if (seconds > 100.0 * 365 * 24 * 3600) return line;
    return line + "  " + formatDuration(static_cast<std::uint64_t>(seconds)) + " LEFT";
}

std::string statusLine(UpdatePhase phase, std::optional<double> bytesPerSecond, std::uint64_t received,
                       std::uint64_t total, bool withTimeLeft) {
    if (phase != UpdatePhase::Downloading) return "UNPACKING";
    return speedLine(bytesPerSecond, received, total, withTimeLeft);
}

void TransferRate::sample(std::uint64_t received, double seconds) {
    // Within a run the counts therefore never fall, which keeps the unsigned subtractions in
    // bytesPerSecond and timeLeftKnown from wrapping.
    if (!m_samples.empty() && received < m_samples.back().received) clear();
    if (!m_first) m_first = Sample{received, seconds};
    // With a sample each second from 0, the one at 5 s drops the one at 0 s, since 1 s to 5 s
    // still spans the window.
    m_samples.push_back({received, seconds});
    // Keep the newest sample at or beyond the window's start, so the span covers the window.
    while (m_samples.size() > 2 && seconds - m_samples[1].seconds >= windowSeconds) m_samples.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
    if (m_samples.size() < 2) return std::nullopt;
    const Sample& oldest = m_samples.front();
    const Sample& newest = m_samples.back();
    const double span = newest.seconds - oldest.seconds;
    // Also keeps a span of zero out of the division.
    if (span < shortestSpanSeconds) return std::nullopt;
    return static_cast<double>(newest.received - oldest.received) / span;
}

bool TransferRate::timeLeftKnown(std::uint64_t total) const {
    if (!m_first || m_samples.empty()) return false;
    const Sample& newest = m_samples.back();
    if (newest.seconds - m_first->seconds >= 5.0) return true;
    // Counts from the first sample, so bytes already there do not help: starting at 10 MB of 110
    // MB, 2 MB more is enough.
    const std::uint64_t toFetch = total > m_first->received ? total - m_first->received : 0;
    return toFetch > 0 && (newest.received - m_first->received) * 50 >= toFetch;
}
