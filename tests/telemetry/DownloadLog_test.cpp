// The download log upload over loopback: records from finished task log reports arrive as a
// signed form that the kxdevserver reader verifies with the sign key.
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/telemetry/DownloadLog.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "tests/apicmd/ApiCmdTestSupport.h"
#include "tools/kxdevserver/DownloadLogReceiver.h"

namespace {

// Fixture for tests that send through the loopback server. The log under test is one object for
// the whole process, while the server belongs to the fixture, so each test has to initialise the
// log itself and leave it torn down.
class DownloadLogTest : public apicmdtest::ApiCommandTest {
protected:
    void SetUp() override {
        ApiCommandTest::SetUp();
        server.SetResponse("/dlog", 200, "{\"code\":0}", "application/json");
    }
    void TearDown() override {
        // Torn down before the base class takes its part away, and after every test:
        // QueuesNothingWithoutInitOrUrl counts on finding the log without an Init from an earlier
        // test.
        DownloadLog::Instance().Teardown();
        ApiCommandTest::TearDown();
    }

    static DownloadLog& log() { return DownloadLog::Instance(); }

    // posts is the total the server has recorded in this test, not the number since the last call,
    // so a second wait passes 2. The request count alone is not enough: the server can have
    // recorded a request whose answer has not yet reached the log, and sending() is still true
    // then.
    bool RunUntilPosted(size_t posts) {
        return RunUntil([this, posts] {
            return server.RequestsFor("/dlog").size() >= posts &&
                   !DownloadLog::Instance().sending();
        });
    }

    DownloadLogPost Posted(size_t index) {
        const std::vector<RecordedRequest> requests = server.RequestsFor("/dlog");
        // EXPECT and an empty result instead of ASSERT, which cannot be used in a function that
        // returns a value; the early return keeps the index below in range.
        EXPECT_GT(requests.size(), index);
        if (requests.size() <= index) {
            return {};
        }
        EXPECT_EQ("POST", requests[index].method);
        return ReadDownloadLogPost(requests[index].headers.at("content-type"), requests[index].body,
                                   kx::build::Keys::SignKey);
    }

    static ProtoValue Stats(const char16_t* url) {
        ProtoValue stats(ProtoValue::ObjectType);
        stats[u"url"] = url;
        // Differs from the 1.0.2 the tests pass to Init, so a record shows which of the two
        // versions won.
        stats[u"version"] = u"from-the-task";
        stats[u"size"] = 1024;
        return stats;
    }
};

TEST_F(DownloadLogTest, UploadsAFinishedReportAsASignedRecordWithTheIdentity) {
    ASSERT_TRUE(InitDownloadLog(u"23", Utf8ToWide(Url("/dlog")).c_str(), u"1.0.2"));
    CRefPtr<CDownloadTaskLog> taskLog(new CDownloadTaskLog());
    taskLog->stats() = Stats(u"http://127.0.0.1/a.exe");
    taskLog->AddLine(u"下载完成");
    taskLog->SetFinished();
    taskLog->MakeReport();
    ASSERT_TRUE(RunUntilPosted(1));

    const DownloadLogPost post = Posted(0);
    ASSERT_TRUE(post.formOk) << post.error;
    EXPECT_TRUE(post.signOk) << post.error;
    ASSERT_TRUE(post.dataOk) << post.error;
    EXPECT_NE(std::string::npos, post.data.find("\n   ")) << "styled text: " << post.data;
    ASSERT_EQ(1u, post.records.size());
    const Json::Value& record = post.records[0];
    EXPECT_EQ("PC", record["upload_platform"].asString());
    EXPECT_EQ("23", record["product_id"].asString());
    EXPECT_EQ("1.0.2", record["version"].asString());
    EXPECT_EQ(GetLocalIp(), record["login_ip"].asString());
    EXPECT_EQ(WideToUtf8(GetMacAddress()), record["mac"].asString());
    const std::string os = record["os"].asString();
    // The architecture suffix takes four characters with its space, so cutting four off the end
    // leaves the bare system name.
    EXPECT_EQ(WideToUtf8(GetOSName()), os.substr(0, os.size() - 4));
    EXPECT_TRUE(os.ends_with(" x64") || os.ends_with(" x32")) << os;
    EXPECT_TRUE(record["id"].isInt());
    EXPECT_EQ(0, record["id"].asInt());
    EXPECT_EQ(19u, record["ftime"].asString().size());
    EXPECT_EQ("http://127.0.0.1/a.exe", record["url"].asString());
    EXPECT_EQ(1024, record["size"].asInt());
    EXPECT_EQ("下载完成", record["log"][1]["下载日志"][0].asString());

    EXPECT_EQ(1u, LinesWith(u"下载日志统计上传结果 0:0").size());
    // The sign key must not show up in the log lines the upload writes.
    EXPECT_TRUE(LinesWith(Utf8ToWide(kx::build::Keys::SignKey)).empty());
}

TEST_F(DownloadLogTest, ARecordAddedInFlightWaitsForTheNextRecord) {
    ASSERT_TRUE(log().Init(Utf8ToWide(Url("/dlog")), u"1.0.2", u"23"));
    FaultSpec slow;
    // Holds the first answer back for a second, so the second record is added while the first post
    // is still in flight.
    slow.delayMs = 1000;
    server.AddFault("/dlog", slow);
    log().AddTaskLog(Stats(u"first"));
    ASSERT_TRUE(log().sending());
    log().AddTaskLog(Stats(u"second"));
    EXPECT_EQ(1u, log().pendingCount());
    ASSERT_TRUE(RunUntilPosted(1));
    // The end of an upload does not start another by itself: the second record stays queued until
    // a third one is added.
    EXPECT_EQ(1u, log().pendingCount());
    EXPECT_FALSE(log().sending());

    log().AddTaskLog(Stats(u"third"));
    ASSERT_TRUE(RunUntilPosted(2));
    ASSERT_EQ(2u, server.RequestsFor("/dlog").size());
    const DownloadLogPost first = Posted(0);
    ASSERT_EQ(1u, first.records.size());
    EXPECT_EQ("first", first.records[0]["url"].asString());
    const DownloadLogPost next = Posted(1);
    EXPECT_TRUE(next.signOk);
    // The waiting record and the new one travel in one post, in the order they were added.
    ASSERT_EQ(2u, next.records.size());
    EXPECT_EQ("second", next.records[0]["url"].asString());
    EXPECT_EQ("third", next.records[1]["url"].asString());
}

TEST_F(DownloadLogTest, QueuesNothingWithoutInitOrUrl) {
    log().AddTaskLog(Stats(u"x"));
    EXPECT_EQ(0u, log().pendingCount());
    EXPECT_FALSE(log().Upload());

    // Init accepts an empty URL, but records are then dropped rather than queued.
    ASSERT_TRUE(log().Init(u"", u"1.0.2", u"23"));
    log().AddTaskLog(Stats(u"x"));
    EXPECT_EQ(0u, log().pendingCount());
    EXPECT_FALSE(log().Upload());
}

TEST(InitDownloadLog, RefusesANullArgument) {
    const char16_t* url = u"http://127.0.0.1:9/dlog";
    EXPECT_FALSE(InitDownloadLog(nullptr, url, u"1.0.2"));
    EXPECT_FALSE(InitDownloadLog(u"23", nullptr, u"1.0.2"));
    EXPECT_FALSE(InitDownloadLog(u"23", url, nullptr));
    EXPECT_EQ(0u, DownloadLog::Instance().pendingCount());
}

// Builds records without queueing them, so nothing is sent to the URL given here. Members the log
// fills in overwrite those of the same name, and others such as "kept" pass through.
TEST(DownloadLogRecord, IdentityMembersReplaceTheStatisticsValue) {
    DownloadLog& log = DownloadLog::Instance();
    ASSERT_TRUE(log.Init(u"http://127.0.0.1:9/dlog", u"1.0.2", u"23"));
    ProtoValue stats = ProtoValue(ProtoValue::ObjectType);
    stats[u"version"] = u"0.0.1";
    stats[u"upload_platform"] = u"other";
    stats[u"id"] = 99;
    stats[u"kept"] = u"yes";
    const Json::Value record = log.BuildRecord(stats);
    EXPECT_EQ("1.0.2", record["version"].asString());
    EXPECT_EQ("PC", record["upload_platform"].asString());
    EXPECT_EQ(0, record["id"].asInt());
    EXPECT_EQ("yes", record["kept"].asString());
    // A value without a JSON form gives only the identity members.
    EXPECT_EQ(8u, log.BuildRecord(ProtoValue::FromBytes("raw")).size());
    // No fixture does this here, and the Init would otherwise last into later tests of the same
    // process.
    log.Teardown();
}

TEST(DownloadLogSign, IsTheDigestOfKeyAndDataJoinedWithoutSeparator) {
    const std::string key = kx::build::Keys::SignKey;
    const std::string data = "[\n   {\n      \"version\" : \"1.0.2\"\n   }\n]\n";
    const std::string joined = key + data;
    const std::string sign = SignDownloadLog(key, data);
    EXPECT_EQ(MD5(joined.data(), joined.size()).hex_digest(), sign);
    EXPECT_EQ(DownloadLogSign(key, data), sign);
    // An MD5 digest has 16 bytes, each written as two hex digits.
    EXPECT_EQ(32u, sign.size());
    EXPECT_EQ(std::string::npos, sign.find_first_not_of("0123456789abcdef"));

    // The first, middle and last byte are changed in turn, so data signed only in part would be
    // noticed.
    for (size_t i : {size_t{0}, data.size() / 2, data.size() - 1}) {
        std::string changed = data;
        // A byte that is already 'x' becomes 'y', so the copy differs from the original in every
        // round.
        changed[i] = changed[i] == 'x' ? 'y' : 'x';
        EXPECT_NE(sign, SignDownloadLog(key, changed)) << i;
    }
    // A line break at the end of the key counts as part of it and is not trimmed.
    EXPECT_NE(sign, SignDownloadLog(key + "\n", data));
}

}  // namespace
