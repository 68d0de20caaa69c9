// How long a failed request waits before it is sent again: what a busy server asks for
// (Retry-After), else an exponential back-off with jitter, so that clients one failure hit
// together do not all come back at the same moment.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The longest wait a server may ask for; a longer Retry-After is taken as this.
constexpr uint32_t kMaxRetryAfterMs = 30000;

// A Retry-After value as milliseconds from nowSeconds (seconds since 1970, UTC): delta-seconds,
// or an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"). Capped at kMaxRetryAfterMs;
// a date in the past gives 0; nullopt when the value is neither.
std::optional<uint32_t> ParseRetryAfterMs(std::string_view value, int64_t nowSeconds);

// The wait after `failures` failed attempts in a row (1 or more): 500 ms, doubled for each
// further failure, times jitter (drawn from [0.5, 1.5)), at most kMaxRetryAfterMs.
uint32_t BackoffMs(int32_t failures, double jitter);

// A draw from [0.5, 1.5) for BackoffMs. Main thread only.
double NextJitter();

// A server that is there but busy (503, 429): worth asking again, after its Retry-After.
inline bool IsBusyStatus(int32_t status) {
    return status == 503 || status == 429;
}
