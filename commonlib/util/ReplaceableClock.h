// A millisecond tick that tests can replace, so rules that count seconds (time-outs, retry
// delays, source fall-backs) run without waiting; the platform tick otherwise. Replaced and
// read on the main thread only.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <utility>

#include "commonlib/thread/MainThreadTask.h"
#include "platform/Time.h"

class CReplaceableClock {
public:
    uint32_t Now() const {
        assert(IsOnMainThread());
        return m_clock ? m_clock() : platform::GetTickCount();
    }
    // nullptr restores the platform tick.
    void Replace(std::function<uint32_t()> clock) {
        assert(IsOnMainThread());
        m_clock = std::move(clock);
    }

private:
    std::function<uint32_t()> m_clock;
};
