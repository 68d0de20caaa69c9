// Not a test: numbers for the engine's notes, run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*Measure*'.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/http/HttpTestSupport.h"

namespace httptest {
namespace {

using EngineMeasure = HttpTest;

// CPU time of one thread of this process in ns (the scheduler's own account).
uint64_t ThreadCpuNs(uint32_t tid) {
    // The path needs the kernel's thread number; a pthread handle would name no entry here. The
    // first field of schedstat is the time spent on the CPU.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    // Stays 0 if the file cannot be read, for instance because the thread has ended.
    uint64_t ns = 0;
    in >> ns;
    return ns;
}

// utime + stime of the whole process, in clock ticks.
uint64_t ProcessCpuTicks() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in parentheses may itself contain spaces or brackets, so counting starts
    // after the last ')'. From "42 (a b) S 1" this leaves "S 1", and the first word is field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    // Clock ticks are coarse, so a difference of 0 means little CPU time, not none.
    return utime + stime;
}

TEST_F(EngineMeasure, DISABLED_IdleCpuAndStartDelay) {
    StartedWorkshop ws;
    const uint32_t tid = ws.workshop.GetThreadId();
    ASSERT_NE(tid, 0u);
    const uint64_t threadBefore = ThreadCpuNs(tid);
    const uint64_t processBefore = ProcessCpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const uint64_t threadNs = ThreadCpuNs(tid) - threadBefore;
    const uint64_t processTicks = ProcessCpuTicks() - processBefore;
    std::printf("idle 10 s: worker thread CPU %.3f ms, whole process %llu clock ticks\n",
                threadNs / 1e6, static_cast<unsigned long long>(processTicks));

    server.AddFile("/f.txt", "hello");
    std::vector<double> delays;
    for (int i = 0; i < 50; ++i) {
        RecordingListener listener;
        TestRequest request(nullptr, &ws.workshop, Url("/f.txt"), &listener);
        // Creating and preparing the transfer stays outside the measured time.
        request.CreateTransfer();
        ASSERT_TRUE(request.Prepare());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the worker is asleep
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ws.workshop.Add(request.GetCurl()));
        // The measured time covers both ways: waking the worker and getting its event through the
        // main loop.
        ASSERT_TRUE(RunUntil([&] { return listener.Count("started") == 1; }));
        delays.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        // Lets the transfer finish, so that the next run again meets an idle worker.
        ASSERT_TRUE(RunUntil([&] { return listener.Count("done") == 1; }));
    }
    // Sorting puts the minimum first and the maximum last; with 50 values the median printed is
    // the one at index 25.
    std::sort(delays.begin(), delays.end());
    std::printf(
        "Add -> OnCurlStarted on the main thread (50 runs): min %.0f us, median %.0f us, "
        "max %.0f us\n",
        delays.front(), delays[delays.size() / 2], delays.back());
}

}  // namespace
}  // namespace httptest
