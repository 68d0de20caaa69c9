// How long a failed request waits: a busy server's Retry-After, else a back-off with jitter.
#include <gtest/gtest.h>

#include "commonlib/http/RetryDelay.h"

namespace {

// 2026-12-16 00:00:00 UTC.
constexpr int64_t kNow = 1797379200;

TEST(RetryDelay, RetryAfterInSecondsOrAsADate) {
    const struct {
        const char* value;
        std::optional<uint32_t> ms;
    } rows[] = {
        {"1", 1000},
        {" 7 ", 7000},
        {"0", 0},
        {"120", kMaxRetryAfterMs},                            // capped
        {"99999999999999999999", std::nullopt},               // not a number we take
        {"Wed, 16 Dec 2026 00:00:05 GMT", 5000},              // five seconds from now
        {"Tue, 15 Dec 2026 23:59:00 GMT", 0},                 // already past
        {"Wed, 16 Dec 2026 01:00:00 GMT", kMaxRetryAfterMs},  // an hour: capped
        {"Wed, 16 Dec 2026 00:00:05 UTC", std::nullopt},      // not IMF-fixdate
        {"Wed, 16 Foo 2026 00:00:05 GMT", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.ms, ParseRetryAfterMs(row.value, kNow)) << '"' << row.value << '"';
    }
}

TEST(RetryDelay, BackoffDoublesWithEachFailureWithinItsJitterAndCap) {
    EXPECT_EQ(500u, BackoffMs(1, 1.0));
    EXPECT_EQ(1000u, BackoffMs(2, 1.0));
    EXPECT_EQ(250u, BackoffMs(1, 0.5));
    EXPECT_EQ(3000u, BackoffMs(3, 1.5));
    EXPECT_EQ(kMaxRetryAfterMs, BackoffMs(40, 1.0));
    for (int i = 0; i < 1000; ++i) {
        const double jitter = NextJitter();
        ASSERT_GE(jitter, 0.5);
        ASSERT_LT(jitter, 1.5);
    }
}

}  // namespace
