#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "commonlib/thread/SteadyClock.h"

namespace {

// The three time sources, stepped by hand. The counter counts milliseconds.
struct FakeSources {
    int64_t wall = 1'700'000'000'000;  // ms since 1970
    int64_t counter = 5'000'000;
    uint32_t tick = 100'000;

    // Time passes normally: all three advance.
    void Advance(int64_t ms) {
        wall += ms;
        counter += ms;
        tick += static_cast<uint32_t>(ms);
    }

    SteadyClockSources Make(bool hasCounter = true) {
        SteadyClockSources s;
        s.wallMs = [this] { return wall; };
        s.hasPerformanceCounter = hasCounter;
        s.counter = [this] { return counter; };
        s.frequency = 1000;
        s.tickCount = [this] { return tick; };
        return s;
    }
};

constexpr double kEps = 1e-6;

TEST(SteadyClock, FollowsTheWallClockWhileAllAgree) {
    FakeSources f;
    CSteadyClock clock(f.Make());
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
    f.Advance(250);
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
    f.Advance(1);
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
}

TEST(SteadyClock, WithoutACounterItIsTheWallClock) {
    FakeSources f;
    CSteadyClock clock(f.Make(false));
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
    f.wall -= 1500;  // steps back are not held without a counter
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
}

// Table of wall-clock steps back: (step, whether the clock must never go back).
struct StepCase {
    int64_t stepBackMs;
    bool held;
};

class SteadyClockStepBack : public ::testing::TestWithParam<StepCase> {};

TEST_P(SteadyClockStepBack, SmallStepsAreHeldLargeOnesFollowed) {
    const StepCase c = GetParam();
    FakeSources f;
    CSteadyClock clock(f.Make());
    double last = clock.Seconds();
    for (int i = 0; i < 5; ++i) {
        f.Advance(100);
        double now = clock.Seconds();
        EXPECT_GT(now, last);
        last = now;
    }
    const double beforeStep = last;
    f.wall -= c.stepBackMs;  // the wall clock is set back; counter and ticks run on

    double lowest = beforeStep;
    for (int i = 0; i < 60; ++i) {
        f.Advance(100);
        const double now = clock.Seconds();
        lowest = std::min(lowest, now);
        if (c.held) {
            EXPECT_GE(now, last) << "step " << c.stepBackMs << " call " << i;
        }
        last = now;
    }
    if (c.held) {
        EXPECT_GE(lowest, beforeStep);
        // It has caught up with the (stepped) wall clock and moves with it again.
        EXPECT_NEAR(last, f.wall / 1000.0, 0.001);
    } else {
        // Followed: the clock went back by about the step.
        EXPECT_LT(lowest, beforeStep - (c.stepBackMs - 300) / 1000.0);
        EXPECT_NEAR(last, f.wall / 1000.0, 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, SteadyClockStepBack,
                         ::testing::Values(StepCase{40, true}, StepCase{500, true},
                                           StepCase{1500, true}, StepCase{1900, true},
                                           StepCase{2500, false}, StepCase{3000, false},
                                           StepCase{60000, false}),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return "back" + std::to_string(info.param.stepBackMs) + "ms";
                         });

TEST(SteadyClock, SmallDriftIsCarriedByTheCounter) {
    FakeSources f;
    CSteadyClock clock(f.Make());
    const double start = clock.Seconds();
    // The wall clock lags the counter by 20 ms: within 31.25 ms, no recalibration.
    f.Advance(1000);
    f.wall -= 20;
    EXPECT_NEAR(clock.Seconds(), start + 1.0, kEps);
    // Forward jump of the wall clock by 5 s: followed after one call.
    f.wall += 5000;
    f.Advance(10);
    EXPECT_NEAR(clock.Seconds(), start + 1.010, kEps);  // this call notices the drift
    f.Advance(10);
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);  // recalibrated
}

TEST(SteadyClock, CounterThatDisagreesWithTheTickCountRecalibrates) {
    FakeSources f;
    CSteadyClock clock(f.Make());
    clock.Seconds();
    f.Advance(100);
    clock.Seconds();
    // The counter leaps 10 s ahead while the tick count and wall clock advance 100 ms.
    f.counter += 10000;
    f.Advance(100);
    EXPECT_NEAR(clock.Seconds(), f.wall / 1000.0, kEps);
}

TEST(SteadyClock, ProcessClockIsInjectable) {
    FakeSources f;
    SetSteadyClockSourcesForTesting(f.Make());
    EXPECT_NEAR(GetSteadySeconds(), f.wall / 1000.0, kEps);
    SetSteadyClockSourcesForTesting();
    const double real = GetSteadySeconds();
    EXPECT_GT(real, 1.6e9);  // after 2020
    EXPECT_GE(GetSteadySeconds(), real);
}

}  // namespace
