/*
 * Adds received bytes to a running total and holds the calling thread in a timed wait once that
 * total reaches the share of the limit due by the current tick.
 */
#include "commonlib/http/SpeedCenter.h"

#include <chrono>

#include "commonlib/logger/TraceLogger.h"

CSpeedCenter::CSpeedCenter() = default;

void CSpeedCenter::AddDownloadSize(int64_t bytes) {
    if (!m_enabled) {
        return;
    }
    bool throttle = false;
    int64_t counted = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_lockDepth;
        m_counters[1] += bytes;
        counted = m_counters[1];
        // With the initial values the threshold is 1048576 * (0 + 1) / 10 = 104857 bytes.
        throttle = counted >= m_limits[0] * (m_tick + 1) / m_ticksPerSecond;
        --m_lockDepth;
    }
    // The wait comes after m_lock is released, so another thread can still count meanwhile.
    if (throttle) {
        // The debugger sink only: a throttled worker would log this every pass.
        TraceLogger::Instance().Log(LOG_INFO, u"CSpeedCenter::AddDownloadSize %lld %lld",
                                    m_limits[0], counted);
        WaitWake(1000);
    }
}

bool CSpeedCenter::WaitWake(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_wakeLock);
    bool signalled = m_wakeChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                            [this] { return m_wakeSignalled; });
    m_wakeSignalled = false;
    return signalled;
}
