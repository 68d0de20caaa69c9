/*
 * Checks the building of DNS queries and the reading of replies byte by byte, with no socket
 * involved. Well-formed replies come from the fake server's reply builder, fed with a query that
 * BuildDnsQuery made, so the two directions are tested against each other. Damaged replies are put
 * together by hand from a fixed 12-byte header and a body. The parser's verdict has three values:
 * a reply is accepted, unrelated to our query by its header, or malformed in its body. The tests
 * also look at the answer lists, because a refused reply must not leave addresses in them.
 */
#include "commonlib/nettool/DnsMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/testserver/FakeDnsServer.h"

namespace {

// Header() spells this identifier out as the bytes 0x12, 0x34, so the two must change together, or
// the handmade replies would no longer count as ours.
constexpr uint16_t kId = 0x1234;

// EXPECT is used because ASSERT returns without a value and so compiles only in void functions; if
// building fails, the caller goes on with whatever is in the query.
DnsDatagram Query(const std::string& host) {
    std::vector<uint8_t> query;
    EXPECT_TRUE(BuildDnsQuery(kId, host, query)) << host;
    return query;
}

DnsDatagram ValidReply(bool compress) {
    return FakeDnsServer::BuildReply(Query("www.example.test"), 0x8180,
                                     {{5, "edge.cdn.test", ""},
                                      {1, "127.0.0.9", "edge.cdn.test"},
                                      {1, "127.0.0.10", "edge.cdn.test"}},
                                     compress);
}

// Header with our id, a clean response, the given counts; body appended by the caller.
DnsDatagram Header(uint16_t questions, uint16_t answers) {
    // The counts are big-endian: 60000 questions become 0xEA, 0x60. The body appended after these
    // 12 bytes starts at offset 12, which is what a pointer 0xC0, 12 in the tests refers to.
    return {0x12,
            0x34,
            0x81,
            0x80,
            static_cast<uint8_t>(questions >> 8),
            static_cast<uint8_t>(questions),
            static_cast<uint8_t>(answers >> 8),
            static_cast<uint8_t>(answers),
            0,
            0,
            0,
            0};
}

DnsDatagram Concat(DnsDatagram head, const DnsDatagram& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

TEST(DnsQueryMessage, LayoutOfTheQuery) {
    std::vector<uint8_t> query;
    ASSERT_TRUE(BuildDnsQuery(0xBEEF, "a.bc..d.", query));
    // Empty labels vanish: "a.bc..d." becomes 1 a, 2 bc, 1 d and the closing zero, followed by
    // type 1 and class 1. The flags 0x01, 0x00 ask for recursion, and the question count is 1.
    const DnsDatagram expected = {0xBE, 0xEF, 0x01, 0x00, 0,   1, 0,   0, 0, 0, 0, 0,
                                  1,    'a',  2,    'b',  'c', 1, 'd', 0, 0, 1, 0, 1};
    EXPECT_EQ(query, expected);
}

TEST(DnsQueryMessage, NamesThatCannotBeAskedAreRefused) {
    const std::string longest(63, 'x');
    // 4 labels of 63 bytes and their length bytes make 256 wire bytes with the zero: too long.
    const std::string tooLong = longest + "." + longest + "." + longest + "." + longest;
    // 3 labels of 63 and one of 61: exactly 255 bytes, which fits the 271-byte buffer.
    const std::string fits = longest + "." + longest + "." + longest + "." + std::string(61, 'y');
    // A name without a single label is refused, as is a label of 64 bytes, since 63 is the limit.
    // The longest name that fits takes 3 * 64 + 62 + 1 = 255 bytes; with the 12-byte header and 4
    // bytes of type and class that is exactly 271.
    struct Row {
        std::string host;
        bool ok;
    } rows[] = {
        {"", false},
        {"...", false},
        {std::string(64, 'x') + ".test", false},
        {longest + ".test", true},
        {tooLong, false},
        {fits, true},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::vector<uint8_t> query;
        EXPECT_EQ(BuildDnsQuery(1, rows[i].host, query), rows[i].ok) << "row " << i;
        EXPECT_LE(query.size(), kDnsQueryCapacity) << "row " << i;
        // A refused name must leave the query empty, so that no half-built message can be sent.
        EXPECT_EQ(query.empty(), !rows[i].ok) << "row " << i;
    }
}

TEST(DnsReply, ReadsCnameThenAddressesWithAndWithoutCompression) {
    for (bool compress : {false, true}) {
        DnsAnswer answer;
        ASSERT_EQ(ParseDnsReply(ValidReply(compress), kId, answer), DnsReplyStatus::Accepted)
            << "compress " << compress;
        // The addresses keep the order of the records, and the CNAME target goes to the aliases,
        // not among the addresses.
        EXPECT_EQ(answer.addresses, (std::vector<std::string>{"127.0.0.9", "127.0.0.10"}));
        EXPECT_EQ(answer.aliases, (std::vector<std::string>{"edge.cdn.test"}));
    }
    // The compressed form really uses pointers.
    EXPECT_LT(ValidReply(true).size(), ValidReply(false).size());
}

// The flags are read bit by bit: 0x8000 marks a response, 0x7800 the opcode, 0x0400 authoritative,
// 0x0200 truncated, 0x0100 recursion desired, 0x0080 recursion available, and the low four bits
// the response code. So 0x8580 differs from the accepted 0x8180 just by the authoritative bit,
// while 0x8980 carries opcode 1 and is passed over.
TEST(DnsReply, HeaderDecidesWhetherTheReplyIsOurs) {
    const DnsDatagram query = Query("www.example.test");
    const std::vector<FakeDnsRecord> one = {{1, "127.0.0.9", ""}};
    struct Row {
        uint16_t flags;
        bool withAnswer;
        DnsReplyStatus expected;
    } rows[] = {
        {0x8180, true, DnsReplyStatus::Accepted},    // recursion available
        {0x8100, true, DnsReplyStatus::Accepted},    // plain response
        {0x8580, true, DnsReplyStatus::Accepted},    // authoritative
        {0x8183, true, DnsReplyStatus::Unrelated},   // name error
        {0x8182, true, DnsReplyStatus::Unrelated},   // server failure
        {0x8380, true, DnsReplyStatus::Unrelated},   // truncated
        {0x0100, true, DnsReplyStatus::Unrelated},   // a query, not a response
        {0x8080, true, DnsReplyStatus::Unrelated},   // recursion not desired
        {0x8980, true, DnsReplyStatus::Unrelated},   // another opcode
        {0x8180, false, DnsReplyStatus::Unrelated},  // no answers
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        DnsAnswer answer;
        const DnsDatagram reply = FakeDnsServer::BuildReply(
            query, rows[i].flags, rows[i].withAnswer ? one : std::vector<FakeDnsRecord>{}, false);
        EXPECT_EQ(ParseDnsReply(reply, kId, answer), rows[i].expected) << "row " << i;
    }
    DnsAnswer answer;
    // The reply repeats the identifier 0x1234 of the query, and the parser is told to expect
    // 0x1235, so a flawless reply is still not ours.
    EXPECT_EQ(ParseDnsReply(FakeDnsServer::BuildReply(query, 0x8180, one, false), kId + 1, answer),
              DnsReplyStatus::Unrelated);
}

TEST(DnsReply, HostileRepliesAreRejected) {
    // An answer record after the owner name: type A, class IN, TTL, 4 data bytes.
    const DnsDatagram aRecord = {0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
    // Each header here is acceptable, so the verdict has to come from the body. In the loop row
    // the question fills offsets 12 to 18, the answer's name at 19 points to 21, and 21 points
    // back to 19. In the alias row the record claims 2 data bytes, but the name in it needs 5. The
    // row with the 2-byte address has a sound record after it, which must not rescue the reply.
    struct Row {
        const char* what;
        DnsDatagram reply;
    } rows[] = {
        {"pointer to itself", Concat(Header(1, 1), {0xC0, 12, 0, 1, 0, 1})},
        {"pointer forward", Concat(Header(1, 1), {0xC0, 20, 0, 1, 0, 1, 1, 'a', 0})},
        {"pointer out of range", Concat(Header(1, 1), {0xFF, 0xFF, 0, 1, 0, 1})},
        {"two pointers in a loop",
         Concat(Header(1, 1), {1, 'a', 0, 0, 1, 0, 1, 0xC0, 21, 0xC0, 19})},
        {"pointer cut in half", Concat(Header(1, 1), {1, 'a', 0, 0, 1, 0, 1, 0xC0})},
        {"label longer than the data", Concat(Header(1, 1), {40, 'a', 'b'})},
        {"name without its end", Concat(Header(1, 1), {1, 'a', 1, 'b'})},
        {"question count larger than the data", Concat(Header(60000, 1), {1, 'a', 0, 0, 1, 0, 1})},
        {"answer count larger than the data",
         Concat(Concat(Header(1, 65535), {1, 'a', 0, 0, 1, 0, 1, 0xC0, 12}), aRecord)},
        {"data length beyond the end",
         Concat(Header(1, 1), {1, 'a', 0, 0, 1,  0,    1,    0xC0, 12, 0, 1, 0,
                               1, 0,   0, 0, 60, 0xFF, 0xFF, 1,    2,  3, 4})},
        {"address of 2 bytes",
         Concat(Header(1, 1), {1, 'a', 0,    0,  1, 0, 1, 0xC0, 12, 0, 1, 0,  1, 0, 0, 0, 60, 0, 2,
                               1, 2,   0xC0, 12, 0, 1, 0, 1,    0,  0, 0, 60, 0, 4, 1, 2, 3,  4})},
        {"alias running out of its record",
         Concat(Header(1, 1), {1, 'a', 0, 0, 1,  0, 1, 0xC0, 12,  0,   5,   0,
                               1, 0,   0, 0, 60, 0, 2, 3,    'x', 'y', 'z', 0})},
        {"name longer than 255 bytes",
         [&aRecord] {
             // Five labels of 60 bytes are each legal, but together they take 5 * 61 + 1 = 306
             // bytes, beyond the 255 allowed for a name. The rest of the message is well formed.
             DnsDatagram reply = Header(1, 1);
             for (int i = 0; i < 5; ++i) {
                 reply.push_back(60);
                 reply.insert(reply.end(), 60, 'q');
             }
             reply.insert(reply.end(), {0, 0, 1, 0, 1, 0xC0, 12});
             return Concat(reply, aRecord);
         }()},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        DnsAnswer answer;
        EXPECT_EQ(ParseDnsReply(rows[i].reply, kId, answer), DnsReplyStatus::Malformed)
            << "row " << i << ": " << rows[i].what;
        // Some rows hold a good record before the damage, such as the one with 65535 promised
        // answers and one present; its address must not be left behind in the answer.
        EXPECT_TRUE(answer.addresses.empty() && answer.aliases.empty()) << "row " << i;
    }
}

TEST(DnsReply, EveryTruncationOfAValidReplyIsRejected) {
    for (bool compress : {false, true}) {
        const DnsDatagram full = ValidReply(compress);
        // The loop stops one byte short of the full size, since the whole reply is the one that
        // must be accepted.
        for (size_t size = 0; size < full.size(); ++size) {
            // A copy of exactly size bytes, so a read past the end is caught by the sanitizers.
            const DnsDatagram cut(full.begin(), full.begin() + size);
            DnsAnswer answer;
            const DnsReplyStatus status = ParseDnsReply(cut, kId, answer);
            // Just the absence of Accepted is required, so a cut may count as unrelated or
            // malformed. Cuts that leave the first address record whole must still yield no
            // address.
            EXPECT_NE(status, DnsReplyStatus::Accepted)
                << "compress " << compress << " size " << size;
            EXPECT_TRUE(answer.addresses.empty()) << "size " << size;
        }
    }
}
