/*
 * Runs the DNS client over real UDP sockets against fake name servers on loopback. The tests rise
 * in three layers: parsing a server entry, one query to one server, and a host lookup that walks a
 * list of servers separated by semicolons. A single query waits up to 1.5 s and passes over
 * replies it cannot use, and the lookup moves on to the next entry when a server gives nothing.
 * Results are checked together with elapsed time and with the number of queries the fake servers
 * received, which shows who was really asked.
 */
#include "commonlib/nettool/DnsQuery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/testserver/FakeDnsServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// The steady clock is used because a change of the system time during a wait would otherwise
// falsify the measured seconds.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

platform::Ipv4Endpoint EndpointOf(const FakeDnsServer& server) {
    platform::Ipv4Endpoint endpoint;
    EXPECT_TRUE(ParseNameServer(server.Endpoint(), &endpoint)) << server.Endpoint();
    return endpoint;
}

// Bundles what DnsQuery returns through its reference parameters, so that a test can check a
// failed query's elapsed time as well as its verdict.
struct QueryResult {
    bool ok = false;
    Strings addresses;
    Strings aliases;
    int32_t elapsedMs = 0;
};

// Opens a new socket for each call, so a late datagram meant for an earlier query cannot reach
// this one. NeverStop leaves an answer or the time limit to end the wait.
QueryResult Ask(const FakeDnsServer& server, const std::string& host) {
    CDnsQuerySocket socket;
    EXPECT_TRUE(socket.Open());
    QueryResult result;
    result.ok = DnsQuery(socket, host, EndpointOf(server), result.addresses, result.aliases,
                         result.elapsedMs, NeverStop());
    return result;
}

}  // namespace

TEST(NameServerEntry, AddressWithOptionalPort) {
    struct Row {
        const char* text;
        bool ok;
        uint32_t address;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1", true, 0x7F000001, 53},
        {"127.0.0.2:5353", true, 0x7F000002, 5353},
        {"127.0.0.1:0", false, 0, 0},
        {"127.0.0.1:65536", false, 0, 0},
        {"127.0.0.1:53x", false, 0, 0},
        {"127.0.0.1:", false, 0, 0},
        {"localhost", false, 0, 0},
        {"", false, 0, 0},
        {"1.2.3", false, 0, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        platform::Ipv4Endpoint endpoint;
        ASSERT_EQ(ParseNameServer(rows[i].text, &endpoint), rows[i].ok) << "row " << i;
        // The endpoint is looked at only after success; what a refused entry leaves in it is not
        // part of the contract tested here.
        if (rows[i].ok) {
            EXPECT_EQ(endpoint.address, rows[i].address) << "row " << i;
            EXPECT_EQ(endpoint.port, rows[i].port) << "row " << i;
        }
    }
}

TEST(DnsQuery, SendsTheQueryAndReadsTwoAddressesInAnswerOrder) {
    FakeDnsServer server;
    ASSERT_TRUE(server.ok());
    server.AnswerWith(0x8180, {{1, "127.0.0.21", ""}, {1, "127.0.0.22", ""}});
    const QueryResult result = Ask(server, "api.norvo.invalid");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.addresses, (Strings{"127.0.0.21", "127.0.0.22"}));
    EXPECT_TRUE(result.aliases.empty());
    EXPECT_GE(result.elapsedMs, 0);
    // Staying under 1500 ms shows that the answer ended the wait, not the time limit.
    EXPECT_LT(result.elapsedMs, 1500);

    const std::vector<DnsDatagram> queries = server.Queries();
    // Exactly one datagram means the query is not repeated when the server answers at once.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(FakeDnsServer::QuestionName(queries[0]), "api.norvo.invalid");
    EXPECT_EQ(queries[0][2], 0x01);  // recursion desired
    EXPECT_EQ(queries[0][3], 0x00);
}

TEST(DnsQuery, CnameThenAddressWithCompressionPointers) {
    FakeDnsServer server;
    ASSERT_TRUE(server.ok());
    server.AnswerWith(
        0x8180, {{5, "edge.api.norvo.invalid", ""}, {1, "127.0.0.31", "edge.api.norvo.invalid"}},
        true);
    const QueryResult result = Ask(server, "api.norvo.invalid");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.aliases, (Strings{"edge.api.norvo.invalid"}));
    EXPECT_EQ(result.addresses, (Strings{"127.0.0.31"}));
}

// The server first sends a reply that must be ignored, then a good one: the good one's
// address proves the first was passed over (and that the wait went on).
TEST(DnsQuery, IgnoredRepliesAreSkippedAndTheWaitGoesOn) {
    const std::vector<FakeDnsRecord> decoy = {{1, "127.0.0.66", ""}};
    const std::vector<FakeDnsRecord> good = {{1, "127.0.0.1", ""}};
    struct Row {
        const char* what;
        // Builds the bad reply from the query just received, because the identifier and question
        // must match for the intended flaw to be the one that counts.
        std::function<DnsDatagram(const DnsDatagram&)> first;
    } rows[] = {
        {"non-zero response code",
         [&](const DnsDatagram& q) { return FakeDnsServer::BuildReply(q, 0x8183, decoy, false); }},
        {"truncated",
         [&](const DnsDatagram& q) { return FakeDnsServer::BuildReply(q, 0x8380, decoy, false); }},
        {"zero answers",
         [&](const DnsDatagram& q) { return FakeDnsServer::BuildReply(q, 0x8180, {}, false); }},
        {"another identifier",
         [&](const DnsDatagram& q) {
             DnsDatagram reply = FakeDnsServer::BuildReply(q, 0x8180, decoy, false);
             // Flipping the lowest bit of the identifier's second byte gives a different
             // identifier whatever the client chose.
             reply[1] ^= 0x01;
             return reply;
         }},
        {"malformed",
         [&](const DnsDatagram& q) {
             DnsDatagram reply = FakeDnsServer::BuildReply(q, 0x8180, decoy, false);
             // Drops the last two bytes of the address record, which still promises 4 data bytes
             // but has 2 left.
             reply.resize(reply.size() - 2);
             return reply;
         }},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        FakeDnsServer server;
        ASSERT_TRUE(server.ok());
        auto first = rows[i].first;
        // Both datagrams answer the same query, bad one first. The lambda holds its own copy of
        // first, which is declared after the server and so destroyed before it.
        server.SetResponder([&, first](const DnsDatagram& query) {
            return std::vector<DnsDatagram>{first(query),
                                            FakeDnsServer::BuildReply(query, 0x8180, good, false)};
        });
        const QueryResult result = Ask(server, "api.norvo.invalid");
        ASSERT_TRUE(result.ok) << "row " << i << ": " << rows[i].what;
        EXPECT_EQ(result.addresses, (Strings{"127.0.0.1"})) << "row " << i << ": " << rows[i].what;
    }
}

TEST(DnsQuery, ZeroAnswersAreWaitedOut) {
    FakeDnsServer server;
    ASSERT_TRUE(server.ok());
    server.AnswerWith(0x8180, {});
    const auto start = Clock::now();
    const QueryResult result = Ask(server, "api.norvo.invalid");
    EXPECT_FALSE(result.ok);
    // The reported time is exactly 1501, one past the 1500 ms limit, so a timed-out query can be
    // recognised by its value; the real wait is checked separately, with some slack.
    EXPECT_EQ(result.elapsedMs, 1501);
    EXPECT_GE(SecondsSince(start), 1.4);
    EXPECT_EQ(server.Queries().size(), 1u);
}

TEST(DnsLookUp, SilentServerThenAnsweringServer) {
    FakeDnsServer silent;
    FakeDnsServer answering("127.0.0.2");
    ASSERT_TRUE(silent.ok() && answering.ok());
    answering.AnswerWith(0x8180, {{1, "127.0.0.41", ""}, {1, "127.0.0.42", ""}});
    Strings addresses;
    const auto start = Clock::now();
    ASSERT_TRUE(LookUpHost("api.norvo.invalid", silent.Endpoint() + ";;" + answering.Endpoint(),
                           addresses, NeverStop()));
    const double seconds = SecondsSince(start);
    EXPECT_EQ(addresses, (Strings{"127.0.0.41", "127.0.0.42"}));
    EXPECT_GE(seconds, 1.4);  // the silent server had its 1.5 s
    EXPECT_EQ(silent.Queries().size(), 1u);
    EXPECT_EQ(answering.Queries().size(), 1u);
}

TEST(DnsLookUp, BadEntriesAreSkippedAndNoAnswerFails) {
    FakeDnsServer answering;
    ASSERT_TRUE(answering.ok());
    answering.AnswerWith(0x8180, {{1, "127.0.0.43", ""}});
    Strings addresses;
    ASSERT_TRUE(LookUpHost("api.norvo.invalid", "not-an-address;" + answering.Endpoint(), addresses,
                           NeverStop()));
    EXPECT_EQ(addresses, (Strings{"127.0.0.43"}));
    EXPECT_FALSE(LookUpHost("api.norvo.invalid", "x;;y", addresses, NeverStop()));
    EXPECT_TRUE(addresses.empty());
}

TEST(DnsLookUp, StopEndsTheWait) {
    FakeDnsServer silent;
    ASSERT_TRUE(silent.ok());
    // The same server is listed twice, so a second query would show up in its count if the lookup
    // went on after the stop.
    const std::string servers = silent.Endpoint() + ";" + silent.Endpoint();
    Strings addresses;
    int calls = 0;
    // Asks to stop on the third look: well inside the first server's 1.5 s.
    StopWait stopSoon = [&calls](uint32_t) { return ++calls >= 3; };
    const auto start = Clock::now();
    EXPECT_FALSE(LookUpHost("api.norvo.invalid", servers, addresses, stopSoon));
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(silent.Queries().size(), 1u);  // the second server was not asked
}
