// The name resolution thread against fake name servers; its outcome is read from the lines
// cmd_dns_result_callback writes.
#include "tests/apicmd/ApiCmdTestSupport.h"

namespace apicmdtest {
namespace {

using DNSThreadTest = ApiCommandTest;

// Both rows use silent1, so queries and log lines are counted against values read just before each
// run. In row 0 both silent servers are asked once and the result is code -1; in row 1 the second
// server's answer gives code 0 and both addresses, joined with a semicolon.
TEST_F(DNSThreadTest, AsksEachServerInOrderUntilOneAnswers) {
    FakeDnsServer silent1("127.0.0.1");
    FakeDnsServer silent2("127.0.0.2");
    FakeDnsServer answering("127.0.0.3");
    ASSERT_TRUE(silent1.ok() && silent2.ok() && answering.ok());
    answering.AnswerWith(0x8180, {{1, "127.0.0.21", ""}, {1, "127.0.0.22", ""}});
    struct Row {
        std::vector<const FakeDnsServer*> servers;
        std::u16string line;  // what cmd_dns_result_callback writes, up to the id
    } rows[] = {
        {{&silent1, &silent2},
         u"cmd_dns_result_callback 失败 code:-1, domain:api.localhost ,id:0x"},
        {{&silent1, &answering},
         u"cmd_dns_result_callback 解析成功 code:0, domain:api.localhost, "
         u"ip_list:127.0.0.21;127.0.0.22, id:0x"},
    };
    CHttpCommand command;  // never listed: the result is logged and dropped
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::string servers;
        // One count per server of the row. For silent1 it is 0 in row 0 and 1 in row 1, where two
        // queries are then expected.
        std::vector<size_t> queriesBefore;
        for (const FakeDnsServer* s : rows[i].servers) {
            servers += (servers.empty() ? "" : ";") + s->Endpoint();
            queriesBefore.push_back(s->Queries().size());
        }
        SetDnsThreadNameServers(servers);
        const size_t linesBefore = LinesWith(u"cmd_dns_result_callback").size();
        CDNSThread thread;
        ASSERT_TRUE(thread.ResolveForCommand("api.localhost", &command)) << "row " << i;
        ASSERT_TRUE(RunUntil([&] {
            return LinesWith(u"cmd_dns_result_callback").size() > linesBefore;
        })) << "row "
            << i;
        // Extra loop time, so that a second result line or a repeated query would show before the
        // exact counts are checked.
        RunFor(200);

        const std::vector<std::u16string> lines = LinesWith(u"cmd_dns_result_callback");
        ASSERT_EQ(lines.size(), linesBefore + 1) << "row " << i;
        EXPECT_NE(lines.back().find(rows[i].line), std::u16string::npos) << "row " << i;
        for (size_t s = 0; s < rows[i].servers.size(); ++s) {
            const std::vector<DnsDatagram> queries = rows[i].servers[s]->Queries();
            ASSERT_EQ(queries.size(), queriesBefore[s] + 1) << "row " << i << " server " << s;
            EXPECT_EQ(FakeDnsServer::QuestionName(queries.back()), "api.localhost");
        }
        EXPECT_GE(FindLine(u"DNS回调失效 找不到相关任务 id:0x"), 0) << "row " << i;
    }
}

TEST_F(DNSThreadTest, RefusesShortDomainsAndNullCommands) {
    FakeDnsServer dns;
    ASSERT_TRUE(dns.ok());
    SetDnsThreadNameServers(dns.Endpoint());
    CHttpCommand command;
    CDNSThread thread;
    EXPECT_FALSE(thread.ResolveForCommand("ab", &command));
    EXPECT_FALSE(thread.ResolveForCommand("", &command));
    EXPECT_FALSE(thread.ResolveForCommand("api.localhost", nullptr));
    // The refusal comes before any thread starts. The wait below gives a query sent in spite of it
    // time to arrive.
    EXPECT_FALSE(thread.IsRunning());
    RunFor(200);
    EXPECT_TRUE(dns.Queries().empty());
}

TEST_F(DNSThreadTest, StopEndsTheRunWithoutAResult) {
    FakeDnsServer dns;  // silent
    ASSERT_TRUE(dns.ok());
    SetDnsThreadNameServers(dns.Endpoint());
    CHttpCommand command;
    CDNSThread thread;
    ASSERT_TRUE(thread.ResolveForCommand("api.localhost", &command));
    // Once the query has arrived the thread is waiting for an answer, so the stop hits a
    // resolution under way and not one that has yet to begin.
    ASSERT_TRUE(WaitFor([&] { return !dns.Queries().empty(); }));
    EXPECT_TRUE(thread.StopThread(CSimpleThread::kInfinite));
    // Longer than the 1500 ms after which a silent name server is given up, so a failure reported
    // despite the stop would be in the log by now.
    RunFor(1700);
    EXPECT_EQ(FindLine(u"cmd_dns_result_callback"), -1);
}

}  // namespace
}  // namespace apicmdtest
