// The millisecond ticks the engine measures with: the platform tick, unless a test replaces
// one. Requests measure their inactivity time-out and retry delays by the request tick, the
// download engine its seconds (the 10 s and 20 s source rules, first-byte deadlines, the
// pacing of saves) by the download tick. Two ticks of one clock, so that a test can step the
// download rules by hand while requests keep real time, run fast or stand still.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>

enum class EngineTick { kRequests, kDownloads };

uint32_t EngineNow(EngineTick tick);
// nullptr restores the platform tick.
void SetEngineTickForTesting(EngineTick tick, std::function<uint32_t()> now);

inline uint32_t RequestNow() {
    return EngineNow(EngineTick::kRequests);
}
inline uint32_t DownloadNow() {
    return EngineNow(EngineTick::kDownloads);
}
