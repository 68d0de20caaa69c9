// kxget against a lone mirror that misbehaves as real ones do, from the size probe on: each row
// is the mirror's behaviour and kxget's exit code (with the file right whenever it is 0, and
// nothing saved when the mirror's answer is refused for what it is).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commonlib/crypto/MD5.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

constexpr int64_t kSize = 3 * dltest::kBlock + 999;

TEST(KxgetLoneMirror, BusyOrRangelessMirrorsStillServeTheFile) {
    const std::string bytes = dltest::Pattern(kSize, 51);
    const std::string md5 = MD5(bytes.data(), bytes.size()).hex_digest();
    struct Row {
        const char* name;
        FaultSpec fault;
        int times;  // requests that get it; -1: every one
        int exitCode;
        const char* words;  // in standard error; "" for none
    } rows[] = {
        {"ignores Range", FaultSpec{.ignoreRange = true}, -1, 0, ""},
        {"503 with Retry-After: 1 twice", FaultSpec{.status = 503, .retryAfter = "1"}, 2, 0, ""},
        {"429 without Retry-After once", FaultSpec{.status = 429}, 1, 0, ""},
        {"resets the first connection", FaultSpec{.resetAfter = 0}, 1, 0, ""},
        {"503 for ever", FaultSpec{.status = 503, .retryAfter = "0"}, -1, 3,
         "cannot learn the size (et 4 ec 503): the server answered HTTP 503"},
        {"a Content-Length 1000 short", FaultSpec{.contentLengthDelta = -1000}, -1, 0, ""},
        {"a Content-Range 64 KiB off the range asked", FaultSpec{.rangeStartShift = 65536}, -1, 0,
         ""},
        {"206 without Content-Length, the connection kept open", FaultSpec{.unsizedKeepOpen = true},
         -1, 0, ""},
        {"a sign-in page",
         FaultSpec{.status = 200,
                   .statusBody = "<html><body>Sign in to the network</body></html>",
                   .statusContentType = "text/html"},
         -1, 3, "a sign-in page of this network answered: 127.0.0.1"},
        {"a gzip stream", FaultSpec{.gzip = true}, -1, 3, "encoded (Content-Encoding: gzip)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer server;
        ASSERT_TRUE(server.Start());
        server.AddFile("/f.bin", bytes);
        server.AddFault("/f.bin", row.fault, row.times);
        TempDir dir;
        const ProcessOutput run =
            RunAndCapture({BuiltProgram("tools/kxget/kxget"), "--quiet", "--md5", md5,
                           server.BaseUrl() + "/f.bin", dir.path() + "/f.bin"},
                          {}, 60000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        if (row.exitCode != 0) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "/f.bin"));
            EXPECT_FALSE(std::filesystem::exists(dir.path() + "/f.bin.nvdt"));
        }
    }
}

}  // namespace
