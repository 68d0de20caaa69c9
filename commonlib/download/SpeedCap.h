// CSpeedCap: the most bytes a second one download may receive, over all of its sources
// together. Each transfer books the body bytes as it takes them and reads no more for as long
// as the booking says; bookings are served in the order they are made, so the sources of a
// download take turns of one piece each and none is starved by a faster neighbour (the
// scheduler would take a starved source for a stalled one).
//
// The schedule is kept as the time when every booked byte has gone through at the cap. Time
// that passes with nothing booked earns credit for at most kBurst: a worker that wakes a
// little late catches up, but a download that was idle does not start with a flood.
//
// Threads: any; the transfer workers of one download share the cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

class CSpeedCap {
public:
    using Clock = std::chrono::steady_clock;

    // Lower caps are raised to this: sources take turns of at least 1 KiB (curl's smallest
    // receive buffer), and below it a source of several would wait for its turn longer than
    // the scheduler gives a silent source before it takes its run away.
    static constexpr int64_t kMinBytesPerSecond = 4096;
    static constexpr Clock::duration kBurst = std::chrono::milliseconds(100);

    explicit CSpeedCap(int64_t bytesPerSecond);
    CSpeedCap(const CSpeedCap&) = delete;
    CSpeedCap& operator=(const CSpeedCap&) = delete;

    // The cap in force (raised to kMinBytesPerSecond).
    int64_t bytesPerSecond() const { return m_bytesPerSecond; }

    // Books `bytes` received at `now`; returns how long the schedule runs ahead of `now`
    // before them: how long to wait before taking more (zero: take more now).
    [[nodiscard]] Clock::duration Book(int64_t bytes, Clock::time_point now);

private:
    const int64_t m_bytesPerSecond;
    std::mutex m_lock;
    // When every byte booked so far has gone through at the cap; the epoch before the first
    // booking.
    Clock::time_point m_bookedUntil{};
};
