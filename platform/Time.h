// Clocks of the platform: the millisecond tick since system start and the local wall time.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since system start, wrapping at 2^32 like the Windows tick count.
uint32_t GetTickCount();

struct LocalTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime GetLocalTime();

}  // namespace platform
