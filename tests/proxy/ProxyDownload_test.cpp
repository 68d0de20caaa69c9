// The package download through the environment's proxy: its sources ask the proxy for their
// ranges, and a proxy that does not answer is passed by going direct, which the task's record
// says.
#include <optional>
#include <string>

#include "tests/download/DownloadHarness.h"
#include "tests/proxy/ProxyTestSupport.h"
#include "tests/support/BytePattern.h"
#include "tools/testserver/TestProxyServer.h"

namespace proxytest {
namespace {

using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;

// Downloads one file of two blocks and 4321 bytes twice, with http_proxy naming first a running
// proxy and then a port where nothing listens. Both downloads must complete with the right
// content. The running proxy's request list tells which way the ranges went, and the task's
// records tell whether the proxy was given up.
constexpr int64_t kSize = 2 * kBlock + 4321;

using ProxyDownloadTest = dltest::DownloadTest;

TEST_F(ProxyDownloadTest, SourcesGoThroughTheProxyOrDirectWhenItFails) {
    TestProxyServer live;
    ASSERT_TRUE(live.Start());
    TestHttpServer gone;
    ASSERT_TRUE(gone.Start());
    // A server that was started and stopped again yields a port that was free a moment ago, so
    // connecting to it should fail at once.
    const std::string deadProxy = "127.0.0.1:" + std::to_string(gone.port());
    gone.Stop();
    const struct Row {
        const char* name;
        std::string proxy;  // host:port
        bool proxied;
    } rows[] = {
        {"a proxy that relays", "127.0.0.1:" + std::to_string(live.port()), true},
        {"a proxy that is not there", deadProxy, false},
    };
    for (const Row& row : rows) {
        StartRow();
        const std::string content = Pattern(kSize, 41);
        Serve("/f.bin", content);
        dltest::TaskRecords records;
        ProxyVariables variables({{"http_proxy", "http://" + row.proxy}});
        // The live proxy serves the whole test and its list keeps growing, so each row counts only
        // what comes after this point.
        const size_t relayedBefore = live.Requests().size();

        Add("/f.bin", kSize);
        ASSERT_TRUE(WaitForCompletion()) << row.name;
        EXPECT_EQ(0, LastCompletion()->ec) << row.name;
        EXPECT_TRUE(ReadHost("dl/file.bin") == content) << row.name;
        EXPECT_GE(m_servers[0]->RequestsFor("/f.bin").size(), 1u) << row.name;
        const size_t relayed = live.Requests().size() - relayedBefore;
        EXPECT_EQ(relayed >= 1, row.proxied) << row.name;
        // A plain HTTP request to a proxy carries the full URL as its target, not just the path.
        for (size_t i = relayedBefore; i < live.Requests().size(); ++i) {
            EXPECT_EQ(live.Requests()[i].target, Url("/f.bin")) << row.name;
        }
        // The fallback record must be there for the dead proxy and absent for the live one.
        EXPECT_EQ(records.Has("代理" + row.proxy +
                              "失败(proxy unreachable: could not connect)，改为直连"),
                  !row.proxied)
            << row.name;
    }
}

}  // namespace
}  // namespace proxytest
