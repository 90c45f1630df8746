#include "install/read_pace.h"

double ReadPace::afterRead(std::uint64_t count, double now) {
    if (m_rate == 0) return 0;
    if (!m_started) {
        m_started = true;
        m_origin = now;
        m_counted = 0;
    }
    m_counted += count;
    // When the bytes so far are due at the rate.
    const double due = m_origin + static_cast<double>(m_counted) / static_cast<double>(m_rate);
    if (due > now) return due - now;
    if (now - due > catchUpLimit) {
        m_origin = now;
        m_counted = 0;
    }
    return 0;
}
