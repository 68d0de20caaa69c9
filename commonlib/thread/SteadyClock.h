// The steady clock of the main-thread dispatcher: wall-clock time carried forward
// by a high-resolution counter, recalibrated when the two drift apart, and never stepping
// back by less than 2 s. Seconds since 1970-01-01 UTC as a double.
//
// Its time sources are injectable so tests can step the wall clock; the process clock uses
// the system's real-time clock, a monotonic nanosecond counter and platform::GetTickCount.
// Any thread may call it (it keeps its state under its own lock).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

struct SteadyClockSources {
    std::function<int64_t()> wallMs;      // milliseconds since 1970-01-01 00:00 UTC
    bool hasPerformanceCounter = true;    // asked once, on the first call
    std::function<int64_t()> counter;     // the high-resolution counter
    int64_t frequency = 1;                // its ticks per second
    std::function<uint32_t()> tickCount;  // the system tick count in ms (wraps at 2^32)
};

// The real sources of this machine.
SteadyClockSources SystemSteadyClockSources();

class CSteadyClock {
public:
    explicit CSteadyClock(SteadyClockSources sources);
    double Seconds();

private:
    double CounterMs() const;

    std::mutex m_lock;
    SteadyClockSources m_sources;
    bool m_started = false;
    bool m_calibrated = false;
    bool m_stale = false;
    double m_wall0 = 0;
    double m_perf0 = 0;
    double m_lastPerf = 0;
    uint32_t m_lastTick = 0;
    double m_prev = 0;
};

// The process's steady clock.
double GetSteadySeconds();
// Replaces the process clock with a fresh one on the given sources (tests); a call
// without arguments goes back to the system's sources.
void SetSteadyClockSourcesForTesting(SteadyClockSources sources = SystemSteadyClockSources());
