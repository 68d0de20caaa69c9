// Statistics batches over loopback: the fixture server records each POST and the
// kxdevserver reader deciphers it with the statistics key.
#include <gtest/gtest.h>

#include <map>

#include "BuildSettings.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "commonlib/util/CommonUtils.h"
#include "tests/apicmd/ApiCmdTestSupport.h"
#include "tools/kxdevserver/StatisticsReceiver.h"

namespace {

using Columns = std::map<std::string, std::string>;

// BigDataLog is one instance for the whole process, so SetUp points it at the fixture server's
// /stat and TearDown gives it back the address it had before.
class BigDataLogTest : public apicmdtest::ApiCommandTest {
protected:
    void SetUp() override {
        ApiCommandTest::SetUp();
        server.SetResponse("/stat", 200, "{\"code\":0}", "application/json");
        m_defaultUrl = log().url();
        log().SetUrl(Utf8ToWide(Url("/stat")));
    }
    void TearDown() override {
        // The log is torn down before the base fixture, to whose server its requests go.
        log().Teardown();
        log().SetUrl(m_defaultUrl);
        ApiCommandTest::TearDown();
    }

    static BigDataLog& log() { return BigDataLog::Instance(); }

    // Flush only starts the POST. The main loop has to run until the reply is handled, so tests
    // wait here before they look at what the server recorded.
    bool RunUntilIdle() {
        return RunUntil([] { return !BigDataLog::Instance().sending(); });
    }

    // The records of the index-th POST, deciphered, as named columns.
    std::vector<StatisticsRecord> Posted(size_t index) {
        const std::vector<RecordedRequest> requests = server.RequestsFor("/stat");
        EXPECT_GT(requests.size(), index);
        // EXPECT_GT does not leave the function, and ASSERT_GT cannot be used in one that returns
        // a value, so this check keeps the index in range.
        if (requests.size() <= index) {
            return {};
        }
        EXPECT_EQ("POST", requests[index].method);
        EXPECT_EQ("application/json;charset=utf-8", requests[index].headers.at("content-type"));
        const StatisticsDecipher decipher(kx::build::Keys::StatisticsKey);
        std::vector<StatisticsRecord> records;
        std::string error;
        EXPECT_TRUE(ReadStatisticsPost(requests[index].body, decipher, records, error)) << error;
        return records;
    }

    // Names and values are paired by index, so columns must be at least as long as fieldNames. The
    // map makes a comparison independent of the column order.
    static Columns Named(const StatisticsRecord& record) {
        EXPECT_TRUE(record.ok) << record.error;
        Columns named;
        for (size_t i = 0; i < record.fieldNames.size(); ++i) {
            named[record.fieldNames[i]] = record.columns[i];
        }
        return named;
    }

    // Input for AddInstallEvent. Its logname must not reach the record: the first test expects
    // "d_event_lumani_5.2" instead, while info_version and event_type go through as given.
    static ProtoValue InstallParams() {
        ProtoValue params(ProtoValue::ObjectType);
        params[u"stats_col"][u"edition_type"] = u"std";
        params[u"stats_col"][u"channel_type"] = 1;
        params[u"stats_col"][u"channel_id"] = 7;
        params[u"info_version"] = u"1.0.2|mini_downloader|GameId:23";
        params[u"logname"] = u"overwritten";
        params[u"event_type"] = 4;
        return params;
    }

    // Input for AddEvent with InstallOutcomeFields. It sets no logic_sevice_id, which the first
    // test then finds as an empty column.
    static ProtoValue OutcomeEvent() {
        ProtoValue event(ProtoValue::ObjectType);
        event[u"logname"] = u"c_downInstall_lumani_5.2";
        event[u"title"] = u"1";
        event[u"mac"] = u"0a1b2c3d4e5f";
        event[u"package_id"] = u"00000000";
        event[u"gate"] = u"0";
        event[u"os"] = u"Debian MajorVersion 6 MinorVersion 1";
        event[u"version"] = u"0";
        event[u"count_dimension"] = u"installkx_state:1";
        event[u"count_value"] = u"installkx_time:1234";
        return event;
    }

    std::u16string m_defaultUrl;
};

// Records wait in the log until Flush sends them in one POST, in the order they were added. The
// pending count drops to 0 when the batch leaves, not when it is answered.
TEST_F(BigDataLogTest, SendsTwoEventsAsOneBatchWithTheSpecifiedColumns) {
    ASSERT_TRUE(log().AddInstallEvent(InstallParams()));
    ASSERT_TRUE(log().AddEvent(OutcomeEvent(), InstallOutcomeFields));
    ASSERT_TRUE(log().Flush());
    EXPECT_TRUE(log().sending());
    EXPECT_EQ(0u, log().pendingCount());
    ASSERT_TRUE(RunUntilIdle());

    ASSERT_EQ(1u, server.RequestsFor("/stat").size());
    const std::string body = server.RequestsFor("/stat")[0].body;
    EXPECT_EQ('\n', body.back());
    // The os value of the second event has spaces in it, so a body without any also shows that the
    // values do not travel as plain text.
    EXPECT_EQ(std::string::npos, body.find(' ')) << "compact text: " << body;
    const std::vector<StatisticsRecord> records = Posted(0);
    ASSERT_EQ(2u, records.size());

    EXPECT_EQ("PlatformEventFields", records[0].fieldList);
    const Columns install = Named(records[0]);
    // The whole map is compared, so a missing or an extra column fails too. ftime changes from run
    // to run: it is compared with itself here, and only its length is checked below. stats_col
    // becomes one text of name:value pairs in name order, with client_type:1 added to the three
    // members InstallParams sets.
    EXPECT_EQ(
        (Columns{{"ftime", install.at("ftime")},
                 {"server", ""},
                 {"logname", "d_event_lumani_5.2"},
                 {"event_type", "4"},
                 {"info_version", "1.0.2|mini_downloader|GameId:23"},
                 {"uid", "0"},
                 {"platform", "3"},
                 {"device_id", ""},
                 {"network", "5"},
                 {"stats_obj", "2"},
                 {"event_id", "kx_install"},
                 {"event_label", "1"},
                 {"context", ""},
                 {"stats_col", "channel_id:7,channel_type:1,client_type:1,edition_type:std"}}),
        install);
    EXPECT_EQ(19u, install.at("ftime").size());

    EXPECT_EQ("InstallOutcomeFields", records[1].fieldList);
    const Columns outcome = Named(records[1]);
    EXPECT_EQ("", outcome.at("logic_sevice_id"));
    EXPECT_EQ("c_downInstall_lumani_5.2", outcome.at("logname"));
    EXPECT_EQ("installkx_state:1", outcome.at("count_dimension"));
    EXPECT_EQ("installkx_time:1234", outcome.at("count_value"));
    EXPECT_EQ("Debian MajorVersion 6 MinorVersion 1", outcome.at("os"));

    EXPECT_EQ(1u, LinesWith(u"OnStatisticsDone et:0 ec:0").size());
    // The key that enciphers the records must not show up in the log lines.
    EXPECT_TRUE(LinesWith(Utf8ToWide(kx::build::Keys::StatisticsKey)).empty());
}

// Only one batch is in flight at a time. A Flush meanwhile returns false and leaves the new record
// pending, and the end of the first batch does not send it either: that takes another Flush.
TEST_F(BigDataLogTest, KeepsRecordsAddedWhileABatchIsInFlightForTheNextFlush) {
    FaultSpec slow;
    // The late reply keeps the first POST in flight while the second event is added.
    slow.delayMs = 1000;
    server.AddFault("/stat", slow);
    ASSERT_TRUE(log().AddInstallEvent(InstallParams()));
    ASSERT_TRUE(log().Flush());
    ASSERT_TRUE(log().sending());

    ASSERT_TRUE(log().AddEvent(OutcomeEvent(), InstallOutcomeFields));
    EXPECT_FALSE(log().Flush());
    EXPECT_EQ(1u, log().pendingCount());
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(1u, log().pendingCount());

    ASSERT_TRUE(log().Flush());
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(2u, server.RequestsFor("/stat").size());
    ASSERT_EQ(1u, Posted(0).size());
    EXPECT_EQ("PlatformEventFields", Posted(0)[0].fieldList);
    ASSERT_EQ(1u, Posted(1).size());
    EXPECT_EQ("InstallOutcomeFields", Posted(1)[0].fieldList);
}

// A batch the server refuses is dropped: its record does not return to the queue, so the next
// Flush has nothing to send and returns false.
TEST_F(BigDataLogTest, DropsAFailedBatchWithoutRetry) {
    FaultSpec refused;
    refused.status = 500;
    server.AddFault("/stat", refused, -1);
    ASSERT_TRUE(log().AddEvent(OutcomeEvent(), InstallOutcomeFields));
    ASSERT_TRUE(log().Flush());
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(0u, log().pendingCount());
    EXPECT_FALSE(log().Flush());
    // How many requests arrived is left open. The single OnStatisticsDone line shows that the
    // batch ended once, and the missing "et:0 ec:0" that it ended as a failure.
    EXPECT_FALSE(server.RequestsFor("/stat").empty());
    EXPECT_EQ(1u, LinesWith(u"OnStatisticsDone et:").size());
    EXPECT_TRUE(LinesWith(u"OnStatisticsDone et:0 ec:0").empty());
}

}  // namespace
