// kxget --block-hashes: each row is where the hashes come from, what the server does, and
// kxget's exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "tests/download/DownloadHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"
#include "tools/testserver/TestProxyServer.h"

namespace {

constexpr int64_t kSize = 3 * kBlockHashBytes + 99;

TEST(KxgetBlockHashes, GoodHashesCheckTheDownloadAndBadOnesAreRefused) {
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    const std::string bytes = dltest::Pattern(kSize, 23);
    const std::string hashes = FormatBlockHashes(HashBlocks(bytes));
    server.AddFile("/f.bin", bytes);
    server.AddFile("/f.blockhashes", hashes);
    server.AddFile("/huge.blockhashes", std::string(kMaxBlockHashFileBytes + 1, 'a'));
    struct Row {
        const char* name;
        std::string hashText;  // written into a file given as --block-hashes ("": the URL)
        std::string hashUrl;   // given as --block-hashes when hashText is empty
        bool liar;             // the server flips a byte of every answer
        int exitCode;
        const char* words;  // in standard error; "" for none
        bool rightBytes;
    } rows[] = {
        {"a good file", hashes, "", false, 0, "", true},
        {"a good URL", "", server.BaseUrl() + "/f.blockhashes", false, 0, "", true},
        {"a lone lying source", hashes, "", true, 3, "kept failing its hash", false},
        {"a file that does not parse", "kxblockhashes 2\n", "", false, 2, "--block-hashes", false},
        {"a URL answering more than the cap", "", server.BaseUrl() + "/huge.blockhashes", false, 3,
         "longer than", false},
        {"a URL of nothing", "", server.BaseUrl() + "/none.blockhashes", false, 3, "--block-hashes",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server.ClearFaults();
        if (row.liar) {
            server.AddFault("/f.bin", FaultSpec{.flipAt = 70000}, -1);
        }
        TempDir dir;
        std::string source = row.hashUrl;
        if (!row.hashText.empty()) {
            source = dir.path() + "/f.blockhashes";
            std::ofstream(source, std::ios::binary) << row.hashText;
        }
        const ProcessOutput run = RunAndCapture(
            {BuiltProgram("tools/kxget/kxget"), "--quiet", "--size", std::to_string(kSize),
             "--block-hashes", source, server.BaseUrl() + "/f.bin", dir.path() + "/f.bin"},
            {}, 60000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        EXPECT_EQ(row.rightBytes, ReadFileBytes(dir.path() + "/f.bin") == bytes);
    }
}

TEST(KxgetBlockHashes, AUrlGoesThroughTheDesktopsProxy) {
    // A desktop whose settings (GSettings' keyfile backend, in a folder of the test's own)
    // name a proxy on loopback, for every host (the default list of hosts it skips has
    // localhost), and no proxy variable: only the desktop's resolver finds it.
    TestHttpServer server;
    ASSERT_TRUE(server.Start());
    TestProxyServer proxy;
    ASSERT_TRUE(proxy.Start());
    const std::string bytes = dltest::Pattern(kSize, 24);
    server.AddFile("/f.bin", bytes);
    server.AddFile("/f.blockhashes", FormatBlockHashes(HashBlocks(bytes)));
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/config/glib-2.0/settings");
    std::ofstream(dir.path() + "/config/glib-2.0/settings/keyfile")
        << "[system/proxy]\nmode='manual'\nignore-hosts=@as "
           "[]\n[system/proxy/http]\nhost='127.0.0.1'\nport="
        << proxy.port() << "\n";
    const std::string hashUrl = server.BaseUrl("localhost") + "/f.blockhashes";
    std::vector<std::string> argv = {"/usr/bin/env"};
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        argv.insert(argv.end(), {"-u", name});
    }
    argv.insert(argv.end(),
                {BuiltProgram("tools/kxget/kxget"), "--quiet", "--size", std::to_string(kSize),
                 "--block-hashes", hashUrl, server.BaseUrl() + "/f.bin", dir.path() + "/f.bin"});
    const ProcessOutput run =
        RunAndCapture(argv,
                      {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + dir.path() + "/config",
                       "XDG_CURRENT_DESKTOP=GNOME"},
                      60000);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(ReadFileBytes(dir.path() + "/f.bin") == bytes);
    bool proxied = false;
    for (const ProxiedRequest& request : proxy.Requests()) {
        proxied = proxied || request.method + " " + request.target == "GET " + hashUrl;
    }
    EXPECT_TRUE(proxied) << "the block hashes were not fetched through the proxy";
}

}  // namespace
