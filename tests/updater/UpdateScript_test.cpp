// Version texts and the version line of an update script.
#include "app/Updater/UpdateScript.h"

#include <gtest/gtest.h>

#include "commonlib/util/CommonUtils.h"

namespace {

// The three numbers are compared for refused texts too, so a row with valid set to false must hold
// zeros: a refused text leaves no half-parsed numbers behind.
struct ParseCase {
    const char16_t* text;
    bool valid;
    uint16_t major, minor, patch;
};

TEST(ParseVersion, TableOfTexts) {
    // Blanks and a plus sign may stand before a number, as in "2. 1. +7", but a blank between a
    // number and its dot, as in "2 .1.584", refuses the text. 65534 is accepted as a group and
    // 65535 is not, although both fit uint16_t.
    const ParseCase cases[] = {
        {u"2.1.584", true, 2, 1, 584},
        {u" 2.1.584 ", true, 2, 1, 584},
        {u"\t2.1.600\r\n", true, 2, 1, 600},
        {u"2. 1. +7", true, 2, 1, 7},
        {u"65534.0.0", true, 65534, 0, 0},
        {u"0.0.0", true, 0, 0, 0},
        {u"2.1", false, 0, 0, 0},
        {u"2.1.584.1", false, 0, 0, 0},
        {u"2.1.584a", false, 0, 0, 0},
        {u"2 .1.584", false, 0, 0, 0},
        {u"65535.0.0", false, 0, 0, 0},
        {u"-1.2.3", false, 0, 0, 0},
        {u"1.2.99999999999999999999", false, 0, 0, 0},
        {u"", false, 0, 0, 0},
        {u"a.b.c", false, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ParseCase& c = cases[i];
        VersionNumber v = ParseVersion(c.text);
        EXPECT_EQ(c.valid, v.IsValid()) << "row " << i;
        EXPECT_EQ(c.major, v.major) << "row " << i;
        EXPECT_EQ(c.minor, v.minor) << "row " << i;
        EXPECT_EQ(c.patch, v.patch) << "row " << i;
        // The build field carries the valid flag and no build number after parsing, so a valid
        // version has a nonzero build and a refused one has zero.
        EXPECT_EQ(c.valid ? VersionNumber::kValidFlag : 0, v.build) << "row " << i;
    }
}

struct LessCase {
    const char16_t* a;
    const char16_t* b;
    bool less;
};

TEST(VersionLess, TableOfPairs) {
    // Groups compare as numbers, so 2.1.9 is below 2.1.10. A refused text on either side gives
    // false in both directions, so two false answers do not prove that the versions are equal.
    const LessCase cases[] = {
        {u"2.1.583", u"2.1.584", true},  {u"2.1.584", u"2.1.584", false},
        {u"2.1.585", u"2.1.584", false}, {u"2.0.999", u"2.1.0", true},
        {u"1.9.9", u"2.0.0", true},      {u"3.0.0", u"2.9.9", false},
        {u"2.1.9", u"2.1.10", true},     {u"bad", u"2.1.584", false},
        {u"2.1.584", u"bad", false},     {u"bad", u"bad", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].less, VersionLess(ParseVersion(cases[i].a), ParseVersion(cases[i].b)))
            << "row " << i;
    }
}

TEST(VersionLess, ComparesBuildNumbersWithoutTheValidFlag) {
    VersionNumber a = ParseVersion(u"2.1.584");
    VersionNumber b = a;
    // The flag is kept beside the 3 so that b stays valid. Without the flag the builds are 0 for a
    // and 3 for b, which makes a the lesser one.
    b.build = VersionNumber::kValidFlag | 3;
    EXPECT_TRUE(VersionLess(a, b));
    EXPECT_FALSE(VersionLess(b, a));
}

TEST(FindScriptVersion, TableOfBodies) {
    // The key must be exactly "Version": case counts, and a comment, a section header or
    // "Versions" does not match. The first match wins, so 2.1.7 is returned and not 9.9.9, and the
    // value runs from the first equals sign, which keeps "a=b" whole.
    const std::pair<std::string, std::u16string> cases[] = {
        {"[Install]\nUrl=http://h/x\nVersion=2.1.600\n", u"2.1.600"},
        {"[Install]\r\nUrl=http://h/x\r\nVersion=2.1.600\r\n", u"2.1.600"},
        {"; Version\n[Version]\n  Version =  2.1.7  \nVersion=9.9.9\n", u"2.1.7"},
        {"Versions=1.0.0\nversion=1.0.1\n", u""},
        {"Version=a=b\n", u"a=b"},
        {"", u""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].second, FindScriptVersion(cases[i].first)) << "row " << i;
    }
}

TEST(IsVersionText, OnlyDigitGroupsJoinedByDots) {
    // Stricter than ParseVersion, which takes blanks around the text. The last row is a full-width
    // digit one: a Unicode digit, but not an ASCII one, so it is refused.
    const std::pair<const char16_t*, bool> cases[] = {
        {u"2.1.600", true}, {u"7", true},       {u"", false},       {u"2..1", false},
        {u".1", false},     {u"1.", false},     {u"../x", false},   {u"1/2", false},
        {u"1.2 ", false},   {u"1.2\\x", false}, {u"\uff11", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(ok, IsVersionText(text)) << WideToUtf8(text);
    }
}

// A missing group counts as zero, so 2.1 equals 2.1.0, and leading zeros do not matter. The
// twenty-digit groups are too large for a 64-bit integer, so a comparison that converted them to
// one would fail the last row.
TEST(CompareVersionText, GroupsAreNumbersOfAnyLength) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        int order;
    } cases[] = {
        {u"2.1.600", u"2.1.600", 0}, {u"2.1.599", u"2.1.600", -1},
        {u"2.10", u"2.9", 1},        {u"2.1", u"2.1.0", 0},
        {u"2.1", u"2.1.1", -1},      {u"02.01", u"2.1", 0},
        {u"3", u"2.99.99", 1},       {u"99999999999999999999.1", u"99999999999999999998.9", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.order, CompareVersionText(c.a, c.b))
            << WideToUtf8(c.a) << " " << WideToUtf8(c.b);
        // Swapping the arguments must negate the answer, which also pins the results to exactly
        // -1, 0 and 1.
        EXPECT_EQ(-c.order, CompareVersionText(c.b, c.a))
            << WideToUtf8(c.a) << " " << WideToUtf8(c.b);
    }
}

}  // namespace
