// The millisecond tick the download engine measures its seconds with. Tests replace it so
// the 10 s and 20 s source rules run without waiting. Main thread only.
#pragma once

#include <cstdint>
#include <functional>

uint32_t DownloadNow();
// nullptr restores the platform tick.
void SetDownloadClockForTesting(std::function<uint32_t()> clock);
