// The statistics record without a server: the column texts of the record line, the cipher
// text size, and the events that are refused.
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "tools/kxdevserver/StatisticsReceiver.h"

namespace {

// The members are set with channel_type first, but the expected column starts with channel_id. The
// order in the column therefore comes from the object and not from the order of assignment.
ProtoValue StatsCol() {
    ProtoValue col(ProtoValue::ObjectType);
    col[u"channel_type"] = 1;
    col[u"channel_id"] = 7;
    return col;
}

// Each value stands between two fixed columns, so a kind with no text still shows as an empty
// column: a null gives "1", two tabs, "3". A real is treated differently by depth: 1.5 as the
// column itself gives nothing, while 2.9 inside an object gives 2. The array member c leaves no
// stray comma behind.
TEST(StatisticsRecordLine, FormatsEachKindOfMember) {
    ProtoValue mixed(ProtoValue::ObjectType);
    mixed[u"a"] = u"文本";
    mixed[u"b"] = 2.9;
    mixed[u"c"] = ProtoValue(ProtoValue::ArrayType);
    mixed[u"d"] = -5;
    struct Case {
        const char* name;
        ProtoValue value;
        std::string column;
    } cases[] = {
        {"string in UTF-8", ProtoValue(u"安装"), "安装"},
        {"integer in decimal", ProtoValue(int64_t{-9000000000}), "-9000000000"},
        {"object in member order without the last comma", StatsCol(),
         "channel_id:7,channel_type:1"},
        {"object skips other member kinds and truncates reals", mixed, "a:文本,b:2,d:-5"},
        {"empty object", ProtoValue(ProtoValue::ObjectType), ""},
        {"real", ProtoValue(1.5), ""},
        {"null", ProtoValue(), ""},
        {"byte string", ProtoValue::FromBytes("xy"), ""},
        {"array", ProtoValue(ProtoValue::ArrayType), ""},
    };
    const std::u16string_view fields[] = {u"first", u"x", u"last"};
    for (const Case& c : cases) {
        ProtoValue event(ProtoValue::ObjectType);
        event[u"first"] = u"1";
        event[u"x"] = c.value;
        event[u"last"] = 3;
        EXPECT_EQ("1\t" + c.column + "\t3", StatisticsRecordLine(event, fields)) << c.name;
    }
}

TEST(StatisticsRecordLine, HasOneTabFewerThanFieldsWhenNothingMatches) {
    // A line holds one tab between neighbouring fields, so 10 tabs stand for 11 fields and 13 for
    // 14. A null event counts as one without members.
    EXPECT_EQ(std::string(10, '\t'), StatisticsRecordLine(ProtoValue(), InstallOutcomeFields));
    EXPECT_EQ(std::string(13, '\t'),
              StatisticsRecordLine(ProtoValue(ProtoValue::ObjectType), PlatformEventFields));
}

TEST(StatisticsRecordLine, EnciphersSixteenBytesToFortyEightHexCharacters) {
    const StatisticsDecipher decipher(kx::build::Keys::StatisticsKey);
    for (const std::string line : {"", "1234567", "0123456789abcdef", "0123456789abcdefg"}) {
        const std::string body = BigDataLog::Instance().EncipherLine(line);
        // The text grows to whole blocks of 8 bytes, each written as 16 hex characters, and a full
        // last block is followed by one more. So 7 bytes give 16 characters, and both 16 and 17
        // bytes give 48.
        EXPECT_EQ((line.size() / 8 + 1) * 16, body.size()) << line;
        EXPECT_EQ(std::string::npos, body.find_first_not_of("0123456789ABCDEF")) << body;
        std::string plain, error;
        ASSERT_TRUE(decipher.Decipher(body, plain, error)) << error;
        EXPECT_EQ(line, plain);
    }
    EXPECT_EQ(48u, BigDataLog::Instance().EncipherLine("0123456789abcdef").size());
}

TEST(BigDataLogEvents, RefusesEventsThatAreNotObjectsAndEverythingWithoutUrl) {
    BigDataLog& log = BigDataLog::Instance();
    // The log is one instance for the whole process, so its address is kept here and put back
    // below.
    const std::u16string url = log.url();
    EXPECT_FALSE(log.AddEvent(ProtoValue(u"text"), InstallOutcomeFields));
    EXPECT_FALSE(log.AddEvent(ProtoValue(ProtoValue::ArrayType), InstallOutcomeFields));
    EXPECT_FALSE(log.AddInstallEvent(ProtoValue(int64_t{1})));
    EXPECT_EQ(0u, log.pendingCount());

    log.SetUrl(u"");
    // A null event is accepted once the address is back, so the refusal here comes from the empty
    // address alone.
    EXPECT_FALSE(log.AddEvent(ProtoValue(), InstallOutcomeFields));
    EXPECT_FALSE(log.AddInstallEvent(ProtoValue()));
    EXPECT_EQ(0u, log.pendingCount());
    EXPECT_FALSE(log.Flush());

    log.SetUrl(url);
    EXPECT_TRUE(log.AddEvent(ProtoValue(), InstallOutcomeFields));
    EXPECT_EQ(1u, log.pendingCount());
    // Empties the shared queue, because a later test that expects no pending events would count
    // this one.
    log.Teardown();
    EXPECT_EQ(0u, log.pendingCount());
}

}  // namespace
