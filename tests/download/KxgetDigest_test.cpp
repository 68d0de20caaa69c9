// kxget checks the finished file against --md5 and --sha256: each row is a pair of digests
// given on the command line and the outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

constexpr int64_t kSize = 400000;

// Changes only ASCII a to z, so the digits of a hex digest stay as they are and the result spells
// the same value. The text is taken by value, which leaves the caller's digest in lower case for
// the other rows.
std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

TEST(KxgetDigest, BothDigestsMustMatchTheFinishedFile) {
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = dltest::Pattern(kSize, 17);
    server.AddFile("/f.bin", bytes);
    const std::string md5 = MD5(bytes.data(), bytes.size()).hex_digest();
    const std::string sha256 = Sha256Hex(bytes);
    // The digest of the same bytes plus one is well formed but belongs to other content, so its
    // rows get past the option check and fail only at the comparison.
    const std::string otherSha256 = Sha256Hex(bytes + "x");
    // Exit code 0 means every digest given matched, 4 that one did not, and 2 that the command
    // line was refused. The last row drops the first of 64 digits, and the 63 left are a usage
    // error rather than a mismatch.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int exitCode;
        const char* words;  // in standard error; "" for none
    } rows[] = {
        {"both right", {"--md5", md5, "--sha256", sha256}, 0, ""},
        {"SHA-256 alone, in capitals", {"--sha256", UpperCase(sha256)}, 0, ""},
        {"right MD5, wrong SHA-256",
         {"--md5", md5, "--sha256", otherSha256},
         4,
         "kxget: SHA-256 mismatch"},
        {"wrong SHA-256 alone", {"--sha256", otherSha256}, 4, "kxget: SHA-256 mismatch"},
        {"wrong MD5, right SHA-256",
         {"--md5", "0123456789abcdef0123456789abcdef", "--sha256", sha256},
         4,
         "kxget: MD5 mismatch"},
        {"SHA-256 one digit short", {"--sha256", sha256.substr(1)}, 2, "usage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so no run finds a file that an earlier one left under the
        // same name.
        TempDir dir;
        std::vector<std::string> argv{BuiltProgram("tools/kxget/kxget"), "--quiet", "--size",
                                      std::to_string(kSize)};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        argv.push_back(server.BaseUrl() + "/f.bin");
        argv.push_back(dir.path() + "/f.bin");
        const ProcessOutput run = RunAndCapture(argv, {}, 30000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        // An empty string is found at position 0 of any text, so rows without words pass here
        // whatever standard error holds.
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
    }
}

}  // namespace
