// The speed cap's schedule on a clock of its own: each row books pieces at given moments and
// names how long each must be held. The rows are the rules: idle time earns at most the
// burst, later bookings wait behind earlier ones whoever makes them, and a cap below the
// floor is raised to it.
#include "commonlib/download/SpeedCap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::milliseconds;

struct Booking {
    int64_t atMs;  // from the row's start
    int64_t bytes;
    int64_t holdMs;  // expected
};

struct CapRow {
    const char* name;
    int64_t bytesPerSecond;
    std::vector<Booking> bookings;
};

TEST(SpeedCap, BookingsKeepTheCapInTheOrderTheyCome) {
    // At 10,240 bytes a second a 1 KiB piece takes 100 ms, as long as the burst.
    const CapRow rows[] = {
        {"the burst goes at once, then each piece waits for the one before",
         10240,
         {{0, 1024, 0}, {0, 1024, 0}, {0, 1024, 100}, {0, 1024, 200}}},
        {"two sources booking in turn queue behind each other, not beside",
         10240,
         {{0, 2048, 0}, {0, 2048, 100}, {50, 2048, 250}, {50, 1024, 450}}},
        {"a piece booked after its hold is over waits no more",
         10240,
         {{0, 2048, 0}, {0, 1024, 100}, {200, 1024, 0}, {400, 1024, 0}}},
        {"a long idle spell earns no more than the burst",
         10240,
         {{0, 1024, 0}, {10000, 4096, 0}, {10000, 1024, 300}}},
        {"a cap below the floor is raised to it", 100, {{0, 4096, 0}, {0, 4096, 900}}},
        {"a large piece holds the next for as long as it takes",
         1048576,
         {{0, 524288, 0}, {0, 16384, 400}}},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const CapRow& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.name);
        CSpeedCap cap(row.bytesPerSecond);
        EXPECT_GE(cap.bytesPerSecond(), CSpeedCap::kMinBytesPerSecond);
        // Far from the clock's epoch, as a steady clock is after any real uptime.
        const CSpeedCap::Clock::time_point start{std::chrono::hours(24)};
        for (size_t b = 0; b < row.bookings.size(); ++b) {
            const Booking& booking = row.bookings[b];
            const auto hold = cap.Book(booking.bytes, start + milliseconds(booking.atMs));
            EXPECT_EQ(booking.holdMs, std::chrono::duration_cast<milliseconds>(hold).count())
                << "booking " << b;
        }
    }
}

}  // namespace
