/*
 * Pins down the edge cases of the string helpers: splitting, trimming, replacing, number parsing
 * and conversion between encodings. Most checks are tables of input and expected result, with the
 * row number printed on a mismatch. The helpers hold to one pattern for odd input: they return a
 * defined value, such as zero, a clamped number or a substitute character. Callers therefore get
 * no error signal from these results and have to check the input themselves where the difference
 * matters.
 */
#include "commonlib/util/CommonUtils.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::u16string>;

TEST(SplitWide, CutsAtEveryDelimiter) {
    struct Case {
        std::u16string source;
        std::u16string delimiter;
        bool skipEmpty;
        Pieces expected;
    };
    // Three delimiters make four pieces, so "a;;b;" ends with an empty one. An empty source is one
    // empty piece unless empty pieces are skipped, and an empty delimiter leaves the source in one
    // piece.
    const Case cases[] = {
        {u"", u";", false, {u""}},
        {u"", u";", true, {}},
        {u"a;;b;", u";", false, {u"a", u"", u"b", u""}},
        {u"a;;b;", u";", true, {u"a", u"b"}},
        {u"a;b", u"", false, {u"a;b"}},
        {u"C:\\Games\\X", u"\\", false, {u"C:", u"Games", u"X"}},
        {u"line1\nline2\n\n", u"\n", true, {u"line1", u"line2"}},
        {u";", u";", false, {u"", u""}},
        {u"a--b", u"--", false, {u"a", u"b"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The leftover entry shows that the output is replaced, not appended to.
        Pieces out{u"stale"};
        SplitWide(cases[i].source, out, cases[i].delimiter, cases[i].skipEmpty);
        EXPECT_EQ(cases[i].expected, out) << "row " << i;
    }
}

TEST(SplitSemicolon, KeepsEmptyPieces) {
    std::list<std::u16string> list{u"stale"};
    SplitSemicolonList(u"a;b;", list);
    EXPECT_EQ((std::list<std::u16string>{u"a", u"b", u""}), list);
    SplitSemicolonList(u"", list);
    EXPECT_EQ((std::list<std::u16string>{u""}), list);

    std::vector<std::string> narrow;
    SplitSemicolonNarrow("127.0.0.1;127.0.0.2", narrow);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2"}), narrow);
}

TEST(EditingHelpers, TrimQuoteReplaceAndLower) {
    EXPECT_EQ(u"a b", TrimWide(u" \t a b\r\n\u3000"));
    EXPECT_EQ(u"", TrimWide(u" \t\n"));
    // Every quote at either end goes, however many there are, while the one after x.exe stays
    // because it is inside the text.
    EXPECT_EQ(u"C:\\Program Files\\x.exe\" -a", TrimQuotes(u"\"C:\\Program Files\\x.exe\" -a\"\""));
    EXPECT_EQ(u"", TrimQuotes(u"\"\"\""));
    EXPECT_EQ(u"a\"b", TrimQuotes(u"a\"b"));
    EXPECT_EQ(u"x-y-z", ReplaceAllWide(u"x..y..z", u"..", u"-"));
    // Replaced text is not searched again: the first two letters become one "a", the third is
    // kept, and the result is "aa". Repeating until nothing matched would give "a".
    EXPECT_EQ(u"aa", ReplaceAllWide(u"aaa", u"aa", u"a"));
    EXPECT_EQ(u"same", ReplaceAllWide(u"same", u"", u"x"));
    // The capital Ä stays as it is, while the ASCII letters are lowered.
    EXPECT_EQ(u"c:\\games\\Ä", ToLowerWide(u"C:\\Games\\Ä"));
}

TEST(NumberTexts, ParseLikeTheRuntime) {
    struct Case {
        std::u16string text;
        int64_t expected;
    };
    // Reading stops at the first character that is not a decimal digit, so "0x10" gives 0 and
    // "12abc" gives 12. A sign must touch its digits.
    const Case cases[] = {
        {u"12abc", 12}, {u"abc", 0}, {u"  -7", -7},   {u"+8", 8},
        {u"", 0},       {u"- 3", 0}, {u"\t42\n", 42}, {u"0x10", 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].expected, WideToInt(cases[i].text)) << "row " << i;
        EXPECT_EQ(cases[i].expected, WideToInt64(cases[i].text)) << "row " << i;
    }
    // Numbers out of range clamp to the nearest limit instead of wrapping around.
    EXPECT_EQ(INT32_MAX, WideToInt(u"99999999999"));
    EXPECT_EQ(INT32_MIN, WideToInt(u"-99999999999"));
    EXPECT_EQ(INT64_MIN, WideToInt64(u"-9223372036854775808"));
    EXPECT_EQ(INT64_MAX, WideToInt64(u"9223372036854775808"));
    EXPECT_EQ(u"4294967295", UIntToWide(UINT32_MAX));
    EXPECT_EQ(u"-9223372036854775808", Int64ToWide(INT64_MIN));
    EXPECT_EQ("-3", IntToNarrow(-3));
    EXPECT_EQ("7", UIntToNarrow(7));
    EXPECT_EQ("1099511627776", Int64ToNarrow(int64_t{1} << 40));
}

TEST(CodePages, ConvertAndSubstitute) {
    const std::u16string chinese = u"安装Elmora3 😀";
    EXPECT_EQ(chinese, Utf8ToWide(WideToUtf8(chinese)));
    EXPECT_EQ(chinese, AnsiToWide(WideToAnsi(chinese)));
    EXPECT_EQ("\xE5\xAE\x89", WideToUtf8(u"安"));
    // An unpaired surrogate has no ANSI form: a space stands in for it.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ("a b", WideToAnsi(lone));
    // The literal is split before the b, because b is a hex digit and would otherwise be read as
    // part of the \xBD escape.
    EXPECT_EQ(
        "a\xEF\xBF\xBD"
        "b",
        WideToUtf8(lone));
    // Invalid UTF-8 becomes U+FFFD, one per bad byte, and decoding never overruns.
    EXPECT_EQ(u"a\uFFFDb", Utf8ToWide("a\xFF"
                                      "b"));
    // Two bytes of a three-byte character cut short become one U+FFFD together, while the overlong
    // pair below gives two.
    EXPECT_EQ(u"\uFFFD", Utf8ToWide("\xE5\xAE"));
    EXPECT_EQ(u"\uFFFD\uFFFD", Utf8ToWide("\xC0\xAF"));  // overlong '/'
    // Both strings are built with an explicit length, since a plain literal would end at the
    // embedded zero.
    EXPECT_EQ(std::u16string(u"a\0b", 3), Utf8ToWide(std::string("a\0b", 3)));
    EXPECT_EQ("", WideToUtf8(u""));
}

}  // namespace
