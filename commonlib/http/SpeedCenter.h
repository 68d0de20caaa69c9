// Byte accounting of one transfer worker, and the rate limiter it could apply.
//
// The limiter is off from construction and nothing in this system switches it on, so
// AddDownloadSize returns at once; the counting and waiting below only run when enabled.
//
// Threads: AddDownloadSize is called on the transfer worker thread (from the receive path
// of download transfers, at most once per 10 ms per transfer); the counters are guarded by
// the internal lock. When the limiter throttles, the worker waits at most 1000 ms.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CSpeedCenter {
public:
    static constexpr int kKinds = 4;
    static constexpr int64_t kDefaultLimit = 1048576;

    CSpeedCenter();
    CSpeedCenter(const CSpeedCenter&) = delete;
    CSpeedCenter& operator=(const CSpeedCenter&) = delete;

    // Counts bytes of downloaded data (counters[1]) against the download limit (limits[0]).
    void AddDownloadSize(int64_t bytes);

    bool IsEnabled() const { return m_enabled; }

private:
    // Auto-reset wait: true when signalled within timeoutMs (the flag is consumed).
    bool WaitWake(uint32_t timeoutMs);

    int64_t m_counters[kKinds] = {0, 0, 0, 0};
    int64_t m_limits[kKinds] = {kDefaultLimit, kDefaultLimit, kDefaultLimit, kDefaultLimit};
    const bool m_enabled = false;
    int32_t m_tick = 0;
    int32_t m_ticksPerSecond = 10;
    int32_t m_lockDepth = 0;
    std::mutex m_lock;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeChanged;
    bool m_wakeSignalled = false;
};
