/*
 * Checks the texts made for byte counts and local times, and the conversion from file time to Unix
 * seconds, each against a table of inputs and exact results. SCOPED_TRACE adds the row to a
 * failure message, and EXPECT_EQ lets the remaining rows run. Local time depends on the
 * process-wide TZ variable, so that test runs in a fixture which saves and restores it.
 */
#include "commonlib/util/SizeTimeTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The unit changes at 1000 of the smaller one, but the divisor is 1024. So 1000 bytes give
// 1000/1024 = 0.98 KB, and 1024000 bytes, which are 1000 KB, already show as 0.98 MB.
TEST(FormatSize, Table) {
    struct Case {
        uint64_t bytes;
        bool spaced;
        std::u16string text;
    };
    const Case cases[] = {
        {0, true, u"0 B"},
        {0, false, u"0B"},
        {999, true, u"999 B"},
        {999, false, u"999B"},
        {1000, true, u"0.98 KB"},
        {1000, false, u"0.98KB"},
        {1024, true, u"1.00 KB"},
        {512000, true, u"500.00 KB"},
        {1000000, true, u"976.56 KB"},
        {1024000, true, u"0.98 MB"},
        {1024000, false, u"0.98MB"},
        {1048576, true, u"1.00 MB"},
        {1073741824ULL, true, u"1.00 GB"},
        {1099511627776ULL, false, u"1.00TB"},
        {1125899906842624ULL, true, u"1024.00 TB"},  // TB is the last unit
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i << " bytes " << cases[i].bytes);
        EXPECT_EQ(FormatSize(cases[i].bytes, cases[i].spaced), cases[i].text);
    }
}

class LocalTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        m_tz = tz ? tz : "";
    }
    void TearDown() override {
        // An unset TZ and an empty one differ to tzset, so an unset one is removed again.
        if (m_hadTz) {
            setenv("TZ", m_tz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

    bool m_hadTz = false;
    std::string m_tz;
};

TEST_F(LocalTimeTest, FormatsLocalTime) {
    struct Case {
        const char* zone;
        int64_t seconds;
        std::u16string text;
    };
    // POSIX zone texts count west as positive, so "CST-8" lies eight hours east: 16:59:59 on 31
    // December becomes 00:59:59 on 1 January.
    const Case cases[] = {
        {"UTC0", 0, u"1970-01-01 00:00:00"},           {"UTC0", 1615818301, u"2021-03-15 14:25:01"},
        {"CST-8", 1615818301, u"2021-03-15 22:25:01"},  // China standard time, UTC+8
        {"CST-8", 1609433999, u"2021-01-01 00:59:59"}, {"UTC0", 951782400, u"2000-02-29 00:00:00"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        UseZone(cases[i].zone);
        EXPECT_EQ(FormatLocalTime(cases[i].seconds), cases[i].text);
    }
}

TEST(FileTimeToUnixSeconds, Table) {
    struct Case {
        int64_t fileTime;
        int64_t seconds;
    };
    // A file time counts units of 100 ns, so 10000000 make one second and 9999999 past the epoch
    // still give 0.
    const Case cases[] = {
        {116444736000000000LL, 0},
        {116444736000000000LL + 9999999, 0},  // whole seconds
        {116444736000000000LL + 10000000, 1},
        {132604057010000000LL, 1615932101},
        {116444736000000000LL - 10000000, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(FileTimeToUnixSeconds(cases[i].fileTime), cases[i].seconds);
    }
}

}  // namespace
