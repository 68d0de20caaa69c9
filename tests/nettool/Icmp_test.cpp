// Ping and trace route over real raw ICMP sockets on loopback (the tests run as root, as
// the probes need administrator rights on Windows), and the ICMP message helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonlib/nettool/IcmpMessage.h"
#include "commonlib/nettool/NetToolThread.h"
#include "commonlib/nettool/Ping.h"
#include "commonlib/nettool/TraceRoute.h"
#include "platform/IcmpSocket.h"
#include "tests/support/FullMatch.h"
#include "tests/support/RunProcess.h"
#include "tests/thread/ThreadTestSupport.h"

namespace {

// The socket is closed again when it goes out of scope; only the outcome of opening it matters.
bool RawSocketsAvailable() {
    platform::IcmpSocket socket;
    return socket.Open();
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would run on.
#define REQUIRE_RAW_SOCKETS()                                                    \
    if (!RawSocketsAvailable()) {                                                \
        GTEST_SKIP() << "raw ICMP sockets need root (CAP_NET_RAW) on this host"; \
    }

// A regular expression for one reply, with the dots escaped and the time left open as digits. The
// report has no line breaks, so patterns for several replies are simply joined.
const std::string kReply = "来自 127\\.0\\.0\\.1 的回复：时间\\d+ TTL。";

// Wraps an ICMP message in a minimal IPv4 header. The low half of the first byte counts 32-bit
// words: 5 gives 0x45 and 20 bytes, 6 gives 0x46 and 24 bytes. Byte 8 is the TTL; the remaining
// header fields stay zero, so a reader must find the message by the header length alone.
std::vector<uint8_t> IpPacket(std::vector<uint8_t> icmp, uint8_t headerWords = 5) {
    std::vector<uint8_t> packet(headerWords * 4u, 0);
    packet[0] = static_cast<uint8_t>(0x40 | headerWords);
    packet[8] = 64;
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

}  // namespace

TEST(IcmpMessage, EchoLayoutsAndChecksum) {
    const std::vector<uint8_t> ping = BuildPingEcho(0x1234, 1, 0xA1B2C3D4);
    // The 44 bytes are 8 of ICMP header, 4 of send time and 32 zeros. Identifier, sequence and
    // send time are stored with the high byte first, so that the reply can be matched and timed
    // from its own content.
    ASSERT_EQ(ping.size(), 44u);
    EXPECT_EQ(ping[0], 8);
    EXPECT_EQ(ping[1], 0);
    EXPECT_EQ(ping[4], 0x12);
    EXPECT_EQ(ping[5], 0x34);
    EXPECT_EQ(ping[6], 0);
    EXPECT_EQ(ping[7], 1);
    EXPECT_EQ(ping[8], 0xA1);
    EXPECT_EQ(ping[11], 0xD4);
    EXPECT_EQ(std::vector<uint8_t>(ping.begin() + 12, ping.end()), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(InternetChecksum(ping), 0);  // a correct checksum sums to zero

    const std::vector<uint8_t> trace = BuildTraceEcho(0x1234, 4);
    // The trace echo has no send time: 8 header bytes and 32 bytes of 0x45 make 40.
    ASSERT_EQ(trace.size(), 40u);
    EXPECT_EQ(trace[7], 4);
    EXPECT_EQ(std::vector<uint8_t>(trace.begin() + 8, trace.end()), std::vector<uint8_t>(32, 0x45));
    EXPECT_EQ(InternetChecksum(trace), 0);
    // The classic example: 0x0001 + 0xF203 + 0xF4F5 + 0xF6F7 gives the checksum 0x220D.
    EXPECT_EQ(InternetChecksum(std::vector<uint8_t>{0, 1, 0xF2, 3, 0xF4, 0xF5, 0xF6, 0xF7}),
              0x220D);
}

TEST(IcmpMessage, RepliesAreReadOnlyWithinThePacket) {
    std::vector<uint8_t> reply = BuildPingEcho(7, 3, 0x01020304);
    // Turns the request into the reply a host would send by changing just the type byte;
    // identifier 7, sequence 3 and the send time stay as they were.
    reply[0] = kIcmpEchoReply;
    std::vector<uint8_t> echoRequest = BuildTraceEcho(7, 3);
    std::vector<uint8_t> exceeded = {kIcmpTimeExceeded, 0, 0, 0, 0, 0, 0, 0};
    // A router's time-exceeded message quotes the IP header and the first 8 bytes of the packet it
    // dropped. Those 8 bytes are the echo's ICMP header, the part that holds the identifier and
    // sequence by which the probe is recognised.
    const std::vector<uint8_t> quoted = IpPacket({echoRequest.begin(), echoRequest.begin() + 8});
    exceeded.insert(exceeded.end(), quoted.begin(), quoted.end());
    std::vector<uint8_t> traceReply = echoRequest;
    traceReply[0] = kIcmpEchoReply;

    uint32_t sendTime = 0;
    EXPECT_TRUE(ReadPingReply(IpPacket(reply), 7, 3, &sendTime));
    EXPECT_EQ(sendTime, 0x01020304u);
    // With 24 header bytes the ICMP message starts at offset 24, so a reader that assumed 20 would
    // look at the wrong bytes.
    EXPECT_TRUE(ReadPingReply(IpPacket(reply, 6), 7, 3, &sendTime));  // IP options
    EXPECT_EQ(ReadTraceReply(IpPacket(exceeded), 7, 3), TraceReply::TimeExceeded);
    EXPECT_EQ(ReadTraceReply(IpPacket(traceReply), 7, 3), TraceReply::EchoReply);

    // Every packet here must be refused as a ping reply, but the trace route may judge differently
    // because it needs less of the message.
    struct Row {
        const char* what;
        std::vector<uint8_t> packet;
        uint16_t sequence;
        TraceReply trace;  // what the trace route makes of the same packet
    } rows[] = {
        {"empty", {}, 3, TraceReply::NotOurs},
        {"header length below 20",
         [&] {
             auto p = IpPacket(reply);
             // 0x44 claims 4 words, or 16 bytes, less than the smallest IPv4 header.
             p[0] = 0x44;
             return p;
         }(),
         3, TraceReply::NotOurs},
        {"header length beyond the packet",
         [&] {
             auto p = IpPacket(reply);
             // 0x4F claims 15 words, or 60 bytes, while the packet is cut to 40.
             p[0] = 0x4F;
             p.resize(40);
             return p;
         }(),
         3, TraceReply::NotOurs},
        {"cut inside the ICMP header",
         [&] {
             auto p = IpPacket(reply);
             // 20 bytes of IP header leave only 4 of the 8 ICMP header bytes.
             p.resize(24);
             return p;
         }(),
         3, TraceReply::NotOurs},
        {"cut before the send time",
         [&] {
             auto p = IpPacket(reply);
             // The ICMP header ends at 28, so 2 of the 4 send-time bytes remain. Ping cannot work
             // out a time from that, but the trace route has the type, identifier and sequence it
             // needs.
             p.resize(30);
             return p;
         }(),
         3, TraceReply::EchoReply},
        {"our own request", IpPacket(echoRequest), 3, TraceReply::NotOurs},
        {"other sequence", IpPacket(reply), 4, TraceReply::NotOurs},
        {"time exceeded cut in the quote",
         [&] {
             auto p = IpPacket(exceeded);
             // The whole packet is 20 + 8 + 20 + 8 = 56 bytes. At 53, the quoted ICMP header ends
             // after 5 bytes, before the sequence number.
             p.resize(p.size() - 3);
             return p;
         }(),
         3, TraceReply::NotOurs},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_FALSE(ReadPingReply(rows[i].packet, 7, rows[i].sequence, &sendTime))
            << "row " << i << ": " << rows[i].what;
        EXPECT_EQ(ReadTraceReply(rows[i].packet, 7, rows[i].sequence), rows[i].trace)
            << "row " << i << ": " << rows[i].what;
    }
}

TEST(Ping, LoopbackAddressGetsFourReplies) {
    REQUIRE_RAW_SOCKETS();
    std::string report;
    PingHost("127.0.0.1", report, NeverStop());
    const std::string expected("正在ping 127\\.0\\.0\\.1 具有32字节的数据。" + kReply + kReply +
                               kReply + kReply);
    // The whole report has to match, so a fifth reply or an added message would fail the test as
    // surely as a missing one.
    EXPECT_TRUE(FullMatch(report, expected)) << report;
}

TEST(Ping, NameGoesThroughTheResolver) {
    REQUIRE_RAW_SOCKETS();
    std::string report;
    PingHost("localhost", report, NeverStop());
    // When a name was given, the address found for it follows in brackets; for a plain address, as
    // in the test before, there are none.
    const std::string expected("正在ping localhost \\[127\\.0\\.0\\.1\\] 具有32字节的数据。(" +
                               kReply + "){4}");
    EXPECT_TRUE(FullMatch(report, expected)) << report;
}

// The .invalid domain is reserved and never resolves. The report ends at the failed lookup, so
// this test needs no raw socket and is not skipped without root.
TEST(Ping, UnresolvableName) {
    std::string report;
    PingHost("nohost.kxtest.invalid", report, NeverStop());
    EXPECT_EQ(report, "Ping 请求找不到主机 nohost.kxtest.invalid。");
}

TEST(TraceRoute, LoopbackIsOneHop) {
    REQUIRE_RAW_SOCKETS();
    std::string report;
    // 0 means the trace was carried out and -1 that the target could not be resolved. On loopback
    // the first probe already reaches the target, so the hop with TTL 1 is also the last.
    EXPECT_EQ(TraceRoute(report, "127.0.0.1", NeverStop()), 0);
    const std::string expected(
        "通过最多 30 个跃点跟踪到 127\\.0\\.0\\.1 的路由。"
        "TTL:1,TripTime:\\d+,ip:127\\.0\\.0\\.1。跟踪完成。");
    EXPECT_TRUE(FullMatch(report, expected)) << report;
}

TEST(TraceRoute, NamedHost) {
    REQUIRE_RAW_SOCKETS();
    std::string report;
    EXPECT_EQ(TraceRoute(report, "localhost", NeverStop()), 0);
    const std::string expected(
        "通过最多 30 个跃点跟踪到 localhost \\[127\\.0\\.0\\.1\\] 的路由。"
        "TTL:1,TripTime:\\d+,ip:127\\.0\\.0\\.1。跟踪完成。");
    EXPECT_TRUE(FullMatch(report, expected)) << report;
}

TEST(TraceRoute, UnresolvableName) {
    std::string report;
    EXPECT_EQ(TraceRoute(report, "nohost.kxtest.invalid", NeverStop()), -1);
    EXPECT_EQ(report, "无法解析目标系统名称 nohost.kxtest.invalid 。");
}

namespace {
// Kept at namespace scope because RecordProbe is a plain function and cannot capture a list. The
// test has to empty it before starting its tasks.
std::vector<std::pair<int32_t, std::string>> g_probeResults;
void RecordProbe(int32_t code, uintptr_t, const std::string&, const std::string& text) {
    g_probeResults.emplace_back(code, text);
}
}  // namespace

class ProbeTaskTest : public threadtest::DispatcherTest {};

TEST_F(ProbeTaskTest, PingAndTraceTasksPostTheirReports) {
    REQUIRE_RAW_SOCKETS();
    g_probeResults.clear();
    CNetToolThread thread;
    ASSERT_TRUE(StartPing("127.0.0.1", thread, 3, RecordProbe));
    ASSERT_TRUE(StartTraceRoute("127.0.0.1", thread, 2, RecordProbe));
    // Waits for both reports before either is read, since the tasks finish after the Start calls
    // have returned.
    ASSERT_TRUE(threadtest::RunUntil([] { return g_probeResults.size() == 2; }));
    // The checks go by position: the ping, started first on the shared thread, must also report
    // first.
    EXPECT_EQ(g_probeResults[0].first, 0);
    EXPECT_TRUE(FullMatch(g_probeResults[0].second,
                          "正在ping 127\\.0\\.0\\.1 具有32字节的数据。(" + kReply + "){4}"))
        << g_probeResults[0].second;
    EXPECT_EQ(g_probeResults[1].first, 0);
    // Only the closing words are looked for, which suffices to show that the trace ran to its end.
    EXPECT_NE(g_probeResults[1].second.find("跟踪完成。"), std::string::npos)
        << g_probeResults[1].second;
}
