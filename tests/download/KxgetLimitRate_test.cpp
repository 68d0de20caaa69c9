// kxget's --limit-rate: the values it takes and refuses, and a capped run that ends with the
// right bytes no sooner than the cap allows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/download/DownloadHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/kxget/LimitRateOption.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

// Calls the parser directly, with no process or server. K multiplies by 1024 and M by 1048576 in
// either case, so 64K is 65536 and 2M is 2097152.
TEST(KxgetLimitRate, TakesWholeBytesKAndMAndRefusesTheRest) {
    struct Row {
        const char* text;
        std::optional<int64_t> rate;
    };
    // Zero is a valid rate and differs from nullopt, which stands for a refusal. The largest
    // int64_t is taken and one more is refused. 9007199254740992 fits by itself, but times 1024 it
    // is 2^63, one past INT64_MAX, so the range must hold after the suffix is applied too.
    const Row rows[] = {
        {"0", 0},
        {"4096", 4096},
        {"64K", 65536},
        {"64k", 65536},
        {"2M", 2097152},
        {"2m", 2097152},
        {"0K", 0},
        {"9223372036854775807", INT64_MAX},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"1.5M", std::nullopt},
        {"10G", std::nullopt},
        {"10KB", std::nullopt},
        {" 10", std::nullopt},
        {"10 ", std::nullopt},
        {"0x10", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"9007199254740992K", std::nullopt},  // 2^53 KiB: more than 64 bits
    };
    for (const Row& row : rows) {
        // The quotes make the empty text and the leading or trailing space visible in a failure
        // message.
        SCOPED_TRACE(std::string("\"") + row.text + "\"");
        EXPECT_EQ(row.rate, ParseLimitRate(row.text));
    }
}

TEST(KxgetLimitRate, AMalformedRateIsAUsageErrorAndFetchesNothing) {
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    // The file really is served, so a run that went ahead despite the bad rate would leave a
    // request behind.
    server.AddFile("/f.bin", dltest::Pattern(1000, 71));
    TempDir dir;
    const std::string url = server.BaseUrl() + "/f.bin";
    const std::string target = dir.path() + "/f.bin";
    struct Row {
        const char* name;
        // Holds the URL and target as well as the option, because the last row needs --limit-rate
        // at the very end with nothing after it.
        std::vector<std::string> tail;  // of the command line
    };
    const Row rows[] = {
        {"a word", {"--limit-rate", "fast", url, target}},
        {"negative", {"--limit-rate", "-100", url, target}},
        {"a fraction", {"--limit-rate", "1.5M", url, target}},
        {"no value", {url, target, "--limit-rate"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv{BuiltProgram("tools/kxget/kxget"), "--quiet"};
        argv.insert(argv.end(), row.tail.begin(), row.tail.end());
        const ProcessOutput run = RunAndCapture(argv);
        EXPECT_EQ(2, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("usage: kxget")) << run.err;
    }
    // One server outlives all the rows, so a single check here covers every run.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(KxgetLimitRate, ACappedRunTakesAtLeastWhatTheCapAllows) {
    constexpr int64_t kSize = 1024 * 1024;
    // 1048576 bytes at 524288 bytes a second take 2.0 seconds.
    constexpr double kSecondsAtCap = 2.0;  // at 512K
    const std::string bytes = dltest::Pattern(kSize, 72);
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    server.AddFile("/f.bin", bytes);
    TempDir dir;
    // Started before the process is, so its start-up time is counted too. That can only lengthen
    // the measured time, which a lower bound tolerates.
    const auto start = std::chrono::steady_clock::now();
    const ProcessOutput run = RunAndCapture(
        {BuiltProgram("tools/kxget/kxget"), "--quiet", "--size", std::to_string(kSize),
         "--limit-rate", "512K", server.BaseUrl() + "/f.bin", dir.path() + "/f.bin"},
        {}, 60000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Stops here on failure, since a run that broke off early would say nothing about the cap.
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir.path() + "/f.bin") == bytes);
    // The cap's burst and pieces taken a little early are all it may gain (about 0.1 s).
    EXPECT_GE(seconds, 0.85 * kSecondsAtCap);
}

}  // namespace
