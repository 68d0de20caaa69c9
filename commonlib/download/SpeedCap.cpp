/*
 * Turns byte counts into slots on one locked schedule, so concurrent transfers queue behind each
 * other's bookings.
 */
#include "commonlib/download/SpeedCap.h"

#include <algorithm>

CSpeedCap::CSpeedCap(int64_t bytesPerSecond)
    : m_bytesPerSecond(std::max(bytesPerSecond, kMinBytesPerSecond)) {}

CSpeedCap::Clock::duration CSpeedCap::Book(int64_t bytes, Clock::time_point now) {
    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(std::max<int64_t>(bytes, 0) * 1000000000 / m_bytesPerSecond));
    std::lock_guard<std::mutex> lock(m_lock);
    // The wait runs to the start of this booking, not its end. At 10000 bytes a second after
    // idling, 2000 bytes return zero and book until now + 100 ms; another booking at the same now
    // waits 100 ms.
    const Clock::time_point start = std::max(m_bookedUntil, now - kBurst);
    m_bookedUntil = start + span;
    return start > now ? start - now : Clock::duration::zero();
}
