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

// The milliseconds from tick since to tick now; 0 when since is the later one. A decision reads
// now once and then meets ticks its sources took after it (bytes that arrived meanwhile):
// unsigned subtraction would make those a wait of 49 days.
inline uint32_t MsBetween(uint32_t since, uint32_t now) {
    return static_cast<int32_t>(now - since) > 0 ? now - since : 0;
}
