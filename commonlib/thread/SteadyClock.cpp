/*
 * Computes time as a wall-clock anchor plus the counter's progress since that anchor. Seconds()
 * takes a new anchor on its first counter reading and whenever an earlier check marked the old one
 * stale. GetSteadySeconds goes through one shared clock, built on demand by ProcessClock and
 * replaceable by the testing setter. g_clockLock guards the pointer to that clock, while each
 * clock guards its own state with m_lock.
 */
#include "commonlib/thread/SteadyClock.h"

#include <chrono>
#include <cmath>
#include <memory>

#include "platform/Time.h"

namespace {

constexpr double kTickDisagreementMs = 500.0;  // counter vs. tick count: recalibrate
constexpr double kDriftMs = 31.25;             // counter vs. wall clock: recalibrate next call
constexpr double kSmallStepBackMs = 2000.0;    // steps back below this are held

std::mutex g_clockLock;
std::shared_ptr<CSteadyClock> g_clock;

// Hands out a shared_ptr copy, so a caller still inside Seconds() keeps its clock alive when the
// testing setter swaps g_clock.
std::shared_ptr<CSteadyClock> ProcessClock() {
    std::lock_guard<std::mutex> guard(g_clockLock);
    if (!g_clock) {
        g_clock = std::make_shared<CSteadyClock>(SystemSteadyClockSources());
    }
    return g_clock;
}

}  // namespace

SteadyClockSources SystemSteadyClockSources() {
    SteadyClockSources sources;
    sources.wallMs = [] {
        using namespace std::chrono;
        return static_cast<int64_t>(
            duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
    };
    sources.hasPerformanceCounter = true;
    sources.counter = [] {
        using namespace std::chrono;
        return static_cast<int64_t>(
            duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    };
    sources.frequency = 1000000000;
    sources.tickCount = [] { return platform::GetTickCount(); };
    return sources;
}

CSteadyClock::CSteadyClock(SteadyClockSources sources) : m_sources(std::move(sources)) {
    // CounterMs divides by the frequency, so without a positive one the clock falls back to plain
    // wall time.
    if (m_sources.frequency <= 0) {
        m_sources.hasPerformanceCounter = false;
    }
}

double CSteadyClock::CounterMs() const {
    const int64_t counter = m_sources.counter();
    const int64_t frequency = m_sources.frequency;
    // counter * 1000 / frequency without overflowing a nanosecond counter.
    return static_cast<double>(counter / frequency) * 1000.0 +
           static_cast<double>(counter % frequency) * 1000.0 / static_cast<double>(frequency);
}

double CSteadyClock::Seconds() {
    std::lock_guard<std::mutex> guard(m_lock);
    double wall = static_cast<double>(m_sources.wallMs());
    const bool first = !m_started;
    m_started = true;
    if (!m_sources.hasPerformanceCounter || !m_sources.counter) {
        return wall / 1000.0;
    }
    const double perf = CounterMs();
    const uint32_t tick = m_sources.tickCount ? m_sources.tickCount() : 0;
    if (!first && m_sources.tickCount) {
        const double counterProgress = perf - m_lastPerf;
        // Unsigned subtraction stays right across the wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        const double tickProgress = static_cast<double>(static_cast<uint32_t>(tick - m_lastTick));
        if (std::fabs(counterProgress - tickProgress) > kTickDisagreementMs) {
            m_stale = true;
        }
    }
    m_lastPerf = perf;
    m_lastTick = tick;

    if (m_stale || !m_calibrated) {
        // The monotonic clock already has sub-millisecond resolution; no timer period to raise.
        wall = static_cast<double>(m_sources.wallMs());
        m_wall0 = wall;
        m_perf0 = perf;
        m_calibrated = true;
        m_stale = false;
    }
    // A wall clock set forward by 40 ms is noticed here, but this call still answers from the old
    // anchor. Right after a recalibration both differences are 0.
    if (std::fabs((perf - m_perf0) - (wall - m_wall0)) > kDriftMs) {
        m_stale = true;  // redone on the next call
    }
    const double t = m_wall0 + (perf - m_perf0);
    // With m_prev at 10000, a t of 9000 returns 10.0 s again and leaves m_prev alone. A step back
    // of 2000 ms or more is let through, and m_prev follows it down.
    if (t < m_prev && m_prev - t < kSmallStepBackMs) {
        return m_prev / 1000.0;
    }
    m_prev = t;
    return t / 1000.0;
}

double GetSteadySeconds() {
    return ProcessClock()->Seconds();
}

void SetSteadyClockSourcesForTesting(SteadyClockSources sources) {
    auto clock = std::make_shared<CSteadyClock>(std::move(sources));
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = std::move(clock);
}
