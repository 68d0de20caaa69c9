// Helpers shared by the thread tests: running the main loop on the test's thread (gtest
// runs tests on the process's main thread, which is the message loop thread).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "commonlib/thread/MainThreadTask.h"
#include "platform/MessageLoop.h"
#include "tests/support/WaitFor.h"

namespace threadtest {

// Runs the loop until done() or the limit; a generous limit, only hit on a failure.
inline bool RunUntil(const std::function<bool()>& done, int64_t limitMs = 60000) {
    return platform::RunMessageLoopUntil(done, limitMs);
}

// Runs the loop for about ms milliseconds.
inline void RunFor(int64_t ms) {
    platform::RunMessageLoopUntil([] { return false; }, ms);
}

using ::WaitFor;

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A dispatcher per test, dropped afterwards.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::IsMessageLoopThread());
        ASSERT_TRUE(CreateDispatchWindow());
    }
    void TearDown() override {
        DestroyDispatcher();
        platform::PumpPendingMessages();
    }
};

}  // namespace threadtest
