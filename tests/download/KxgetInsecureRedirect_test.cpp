// kxget on https redirected to plain http: neither its size probe nor its sources go on in the
// clear, and it says so in words. Redirects that stay on https are followed as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commonlib/crypto/MD5.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

constexpr int64_t kSize = 2 * dltest::kBlock + 777;

// Two servers hold the same bytes, one plain and one TLS, and the TLS one answers /f.bin with each
// row's redirect. The exit code, the words in standard error, the plain server's request log and
// the target file are then checked together.
TEST(KxgetInsecureRedirect, HttpsRedirectedToHttpFetchesNothingInTheClear) {
    const std::string bytes = dltest::Pattern(kSize, 23);
    const std::string md5 = MD5(bytes.data(), bytes.size()).hex_digest();
    TestHttpServer plain;
    TestHttpServer::Options options;
    options.tls = true;
    TestHttpServer tls(options);
    ASSERT_TRUE(plain.Start());
    ASSERT_TRUE(tls.Start());
    // The redirect's target really exists here, so a client that followed it would get the whole
    // file instead of failing for another reason.
    plain.AddFile("/f.bin", bytes);
    tls.AddFile("/moved.bin", bytes);
    struct Row {
        const char* name;
        std::string location;
        bool sizeGiven;  // else the size probe asks first
        int exitCode;
        const char* words;
    };
    const Row rows[] = {
        {"to http, size asked", plain.BaseUrl() + "/f.bin", false, 3,
         "cannot learn the size (et 3 ec 3009): a server redirected the https URL to plain http"},
        {"to http, size given", plain.BaseUrl() + "/f.bin", true, 3,
         "download failed: et 3 ec 3009: a server redirected the https URL to plain http"},
        {"to another https path", tls.BaseUrl() + "/moved.bin", false, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fault added with -1 answers every request, so the last row's redirect must go before
        // the next is added.
        tls.ClearFaults();
        plain.ClearRequests();
        tls.AddFault("/f.bin", FaultSpec{.status = 302, .location = row.location}, -1);
        TempDir dir;
        // The CA file lets the TLS handshake succeed, leaving the redirect as the reason for a
        // failure.
        std::vector<std::string> argv{
            BuiltProgram("tools/kxget/kxget"), "--quiet", "--md5", md5, "--ca-bundle",
            TestHttpServer::CaFile()};
        if (row.sizeGiven) {
            argv.insert(argv.end(), {"--size", std::to_string(kSize)});
        }
        argv.insert(argv.end(), {tls.BaseUrl() + "/f.bin", dir.path() + "/f.bin"});
        const ProcessOutput run = RunAndCapture(argv, {}, 60000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        // Empty words are found at position 0, so the row that succeeds passes this check whatever
        // was printed.
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        EXPECT_TRUE(plain.RequestsFor("/f.bin").empty());
        // Each row has its own folder, so a file found here came from this run.
        EXPECT_EQ(row.exitCode == 0, std::filesystem::exists(dir.path() + "/f.bin"));
    }
}

}  // namespace
