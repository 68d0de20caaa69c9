// The bar, the bubble and the install counter.
#include <gtest/gtest.h>

#include "app/MainDlg/InstallProgress.h"

namespace {

using namespace install_progress;

// Pins the figures the progress page is drawn from by calling the functions directly, with no
// window or timer. On a bar of 540 the download fills the first 486, so 500 of 1000 gives 243, and
// verification and the counter share the last 54. The counter test feeds each result back in as
// the next tick's input.
TEST(InstallProgressTest, BarWidthCases) {
    struct Case {
        const char* name;
        int64_t total, complete;
        int32_t fake, hash;
        int expected;
    } cases[] = {
        {"nothing known yet", 0, 0, 0, 0, 0},
        {"negative total", -1, 5, 450, 100, 0},
        {"download half done", 1000, 500, 0, 0, 243},
        {"downloaded, verified, installed", 1, 1, 450, 100, 540},
        {"downloaded, verified, counter half way", 1, 1, 225, 100, 515},
        {"downloaded, nothing else", 1, 1, 0, 0, 486},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, BarWidth(540, c.total, c.complete, c.fake, c.hash));
    }
}

TEST(InstallProgressTest, BubbleSitsOverTheEndOfTheBar) {
    Bubble bubble = PlaceBubble(200, 41, 434);
    ASSERT_TRUE(bubble.shown);
    // The box is centred on the end of the bar, 200 - 14 to 200 + 14, so a bar of 14 would put its
    // left edge at 0.
    EXPECT_EQ((ui::UiRect{186, 400, 214, 423}), bubble.rect);
    EXPECT_EQ(u"41%", bubble.text);

    EXPECT_FALSE(PlaceBubble(14, 50, 434).shown);  // too narrow even with a percentage
    EXPECT_TRUE(PlaceBubble(15, 50, 434).shown);
    EXPECT_FALSE(PlaceBubble(200, 0, 434).shown);
    EXPECT_EQ(0, DownloadPercent(0, 0));
    EXPECT_EQ(41, DownloadPercent(100, 41));
}

TEST(InstallProgressTest, BarImageCutsTheForePicture) {
    EXPECT_EQ(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,200,6' ", BarImage(200));
}

TEST(InstallProgressTest, CounterSlowsDownAt225And337AndEndsAfter450) {
    int32_t value = 0;
    int firstAbove225 = 0, firstAbove337 = 0, firstAbove450 = 0;
    int32_t valueAt76 = 0, valueAtEnd = 0;
    // Passing 225 takes 76 ticks, 337 another 57 and 450 another 113, so the pace drops from about
    // 3 to 2 to 1 a tick. The cap of 400 ends the loop if the counter stalls, and a mark still at
    // 0 then fails below.
    for (int tick = 1; tick <= 400 && firstAbove450 == 0; ++tick) {
        value = AdvanceCounter(value, false);
        if (tick == 76) {
            valueAt76 = value;
        }
        if (!firstAbove225 && value > 225)
            firstAbove225 = tick;
        if (!firstAbove337 && value > 337)
            firstAbove337 = tick;
        if (!firstAbove450 && value > 450) {
            firstAbove450 = tick;
            valueAtEnd = value;
        }
    }
    EXPECT_EQ(76, firstAbove225);
    EXPECT_EQ(227, valueAt76);
    EXPECT_EQ(133, firstAbove337);
    EXPECT_EQ(246, firstAbove450);
    EXPECT_EQ(451, valueAtEnd);
}

TEST(InstallProgressTest, FinishingRunsNineATickAtAnyValue) {
    EXPECT_EQ(9, AdvanceCounter(0, true));
    EXPECT_EQ(409, AdvanceCounter(400, true));
    EXPECT_EQ(401, AdvanceCounter(400, false));
}

}  // namespace
