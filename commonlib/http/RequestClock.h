// The millisecond tick requests measure their inactivity time-out and retry delay with.
// Tests replace it so a stalled or retried request moves on without the real wait. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>

uint32_t RequestNow();
// nullptr restores the platform tick.
void SetRequestClockForTesting(std::function<uint32_t()> clock);
