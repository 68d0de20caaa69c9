/*
 * Tables pin down how a list of byte ranges, both ends inclusive, is added to, cut and measured.
 * Each row builds a list from a plain vector, calls the function under test and checks its return
 * value; for the two editing functions it then copies the list back and compares it entry by
 * entry. Order therefore counts as well as content, and the list need not be sorted. The editing
 * functions work in place and return whether they changed anything.
 */
#include "commonlib/download/RangeList.h"

#include <gtest/gtest.h>

namespace {

using Ranges = std::vector<Range>;

// Copies the entries in list order, so a range in the wrong place fails the comparison just as a
// wrong bound does.
Ranges Of(const RangeList& list) {
    return Ranges(list.begin(), list.end());
}

RangeList List(const Ranges& ranges) {
    return RangeList(ranges.begin(), ranges.end());
}

// A new range absorbs those it overlaps: 15-55 meets 10-20, 30-40 and 50-60 and leaves 10-60.
// Sharing no byte, 0-999 and 1000-1999 stay apart. A range of one byte, 0-0, is valid.
TEST(RangeList, AddRange) {
    struct Case {
        Ranges before;
        int64_t start, end;
        bool result;
        Ranges after;
    };
    const Case cases[] = {
        {{{0, 999}}, 500, 1999, true, {{0, 1999}}},
        {{{0, 999}}, 1000, 1999, true, {{0, 999}, {1000, 1999}}},  // touching: not merged
        {{{0, 999}}, 100, 200, false, {{0, 999}}},                 // inside: nothing added
        {{{0, 999}}, 5, 4, false, {{0, 999}}},                     // start > end
        {{{10, 20}, {30, 40}, {50, 60}}, 15, 55, true, {{10, 60}}},
        {{{10, 20}, {100, 200}}, 0, 50, true, {{100, 200}, {0, 50}}},  // appended at the end
        {{}, 0, 0, true, {{0, 0}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        RangeList list = List(cases[i].before);
        // The call must come before the comparison below, because it edits the list that is
        // compared there.
        EXPECT_EQ(cases[i].result, AddRange(list, cases[i].start, cases[i].end)) << "row " << i;
        EXPECT_EQ(cases[i].after, Of(list)) << "row " << i;
    }
}

// Cutting 500-2499 trims the tail of 0-999 and the head of 2000-2999, while a cut inside one range
// splits it in two. The cut may run past the end of the list, but one that meets no range returns
// false and changes nothing.
TEST(RangeList, SubtractRange) {
    struct Case {
        Ranges before;
        int64_t start, end;
        bool result;
        Ranges after;
    };
    const Case cases[] = {
        {{{0, 999}}, 100, 199, true, {{0, 99}, {200, 999}}},
        {{{0, 999}, {2000, 2999}}, 500, 2499, true, {{0, 499}, {2500, 2999}}},
        {{{0, 999}}, 0, 999, true, {}},
        {{{0, 999}}, 0, 1310719, true, {}},
        {{{0, 2999999}}, 0, 1310719, true, {{1310720, 2999999}}},
        {{{0, 999}}, 1000, 2000, false, {{0, 999}}},
        {{{0, 999}}, 10, 9, false, {{0, 999}}},
        {{{0, 9}, {20, 29}, {40, 49}}, 5, 44, true, {{0, 4}, {45, 49}}},
        // The split part stands right behind the range it came from.
        {{{0, 99}, {500, 599}}, 50, 59, true, {{0, 49}, {60, 99}, {500, 599}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        RangeList list = List(cases[i].before);
        EXPECT_EQ(cases[i].result, SubtractRange(list, cases[i].start, cases[i].end))
            << "row " << i;
        EXPECT_EQ(cases[i].after, Of(list)) << "row " << i;
    }
}

// Here the list holds what is still missing, and x is the last offset that counts. For 0-99 and
// 200-299 with x at 249, 100 bytes of the first and 50 of the second give 150. Ranges wholly
// beyond x do not count, so 1000-1999 is complete up to 999.
TEST(RangeList, CompletenessAndMissingBytes) {
    struct Case {
        Ranges list;
        int64_t x;
        bool complete;
        int64_t missing;
    };
    const Case cases[] = {
        {{}, 999, true, 0},
        {{{1000, 1999}}, 999, true, 0},
        {{{0, 999}}, 999, false, 1000},
        {{{0, 99}, {200, 299}}, 999, false, 200},
        {{{0, 99}, {200, 299}}, 249, false, 150},
        {{{500, 2000}}, 999, false, 500},
        {{{0, 2999999}}, 2999999, false, 3000000},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        RangeList list = List(cases[i].list);
        EXPECT_EQ(cases[i].complete, IsCompleteUpTo(list, cases[i].x)) << "row " << i;
        EXPECT_EQ(cases[i].missing, MissingUpTo(list, cases[i].x)) << "row " << i;
    }
    // A space goes before each range, the first included, so the text starts with one.
    EXPECT_EQ(u" 0-99 200-299", RangesText(List({{0, 99}, {200, 299}})));
}

}  // namespace
