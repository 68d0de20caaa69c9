/*
 * Checks the printf-style formatters, which return a string and accept narrow and wide text in the
 * same call. The tests cover ordinary specifications, the cutting of integers to the width the
 * format names, and arguments that do not fit the format.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "commonlib/util/CommonUtils.h"

namespace {

// Holds text that was already formatted when the table was built, so the loop only compares.
struct WideCase {
    std::u16string expected;
    std::u16string actual;
};

// A negative value under "%u" wraps at 32 bits: -42 becomes 4294967296 - 42 = 4294967254.
TEST(FormatWide, FormatsTheRuntimeSpecificationsAsTheyStand) {
    const std::u16string wide = u"宽字符";
    const std::string narrow = "narrow";
    const WideCase cases[] = {
        {u"[INFO]", FormatWide(u"[%4s]", u"INFO")},
        {u"[  ab]", FormatWide(u"[%4s]", u"ab")},
        {u"[ab  ]", FormatWide(u"[%-4s]", u"ab")},
        {u"宽字符 narrow", FormatWide(u"%s %s", wide, narrow)},
        {u"-42 4294967254", FormatWide(u"%d %u", -42, -42)},
        {u"0x0000ff ff FF", FormatWide(u"0x%06x %x %X", 255, 255, 255)},
        {u"0a", FormatWide(u"%02x", 10)},
        {u"9223372036854775807", FormatWide(u"%lld", INT64_MAX)},
        {u"-9223372036854775808", FormatWide(u"%I64d", INT64_MIN)},
        {u"18446744073709551615", FormatWide(u"%I64u", UINT64_MAX)},
        {u"3.14", FormatWide(u"%.2f", 3.14159)},
        {u"100%", FormatWide(u"%d%%", 100)},
        {u"20210315_142501", FormatWide(u"%d%02d%02d_%02d%02d%02d", 2021, 3, 15, 14, 25, 1)},
        {u"x", FormatWide(u"%c", u'x')},
        {u"abc", FormatWide(u"%.3s", u"abcdef")},
        {u"", FormatWide(u"")},
        {u"", FormatWide(u"%s", u"")},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].expected, cases[i].actual) << "row " << i;
    }
}

TEST(FormatWide, IntegersAreCutToTheWidthTheFormatNames) {
    // Without a length modifier "%d" reads 32 bits: a 32-bit build read 32 bits here, and the
    // log lines it wrote must read the same.
    EXPECT_EQ(u"-1", FormatWide(u"%d", int64_t{0xFFFFFFFF}));
    EXPECT_EQ(u"4294967295", FormatWide(u"%lld", int64_t{0xFFFFFFFF}));
    // 65537 is 0x10001, and "%hd" keeps the low 16 bits, which are 1.
    EXPECT_EQ(u"1", FormatWide(u"%hd", 65537));
}

// The argument's own type wins over the specification. A missing argument prints nothing, a
// surplus one is ignored, and an unknown specification is copied as text.
TEST(FormatWide, MismatchedOrMissingArgumentsAreSafe) {
    EXPECT_EQ(u"a= b=", FormatWide(u"a=%s b=%d"));
    EXPECT_EQ(u"n=12", FormatWide(u"n=%s", 12));
    EXPECT_EQ(u"t=text", FormatWide(u"t=%d", u"text"));
    EXPECT_EQ(u"(null)", FormatWide(u"%s", static_cast<const char16_t*>(nullptr)));
    EXPECT_EQ(u"1 2", FormatWide(u"%d %d", 1, 2, 3));
    EXPECT_EQ(u"%y %", FormatWide(u"%y %", 5));
    EXPECT_EQ(u"", FormatWide(u"%n", 5));
}

// "中文" takes 6 bytes in UTF-8, so a limit of 4 falls inside the second character and the result
// stops after 3.
TEST(FormatNarrow, TakesNarrowAndWideStrings) {
    EXPECT_EQ("id:0x1f 中文 wide", FormatNarrow("id:0x%x %s %s", 31, "中文", u"wide"));
    EXPECT_EQ("-5", FormatNarrow("%d", -5));
    // A cut never splits a multi-byte character.
    EXPECT_EQ("中", FormatNarrow("%.4s", "中文"));
}

}  // namespace
