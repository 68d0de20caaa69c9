// A millisecond tick that tests can replace, so rules that count seconds (time-outs, retry
// delays, source fall-backs) run without waiting; the platform tick otherwise. Replaced and
// read on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/Time.h"

class CReplaceableClock {
public:
    uint32_t Now() const { return m_clock ? m_clock() : platform::GetTickCount(); }
    // nullptr restores the platform tick.
    void Replace(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

private:
    std::function<uint32_t()> m_clock;
};
