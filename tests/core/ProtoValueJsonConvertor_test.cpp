// Conversion between ProtoValue and JSON (jsoncpp).
#include "commonlib/util/ProtoValueJsonConvertor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogRecordReader.h"
#include "platform/Paths.h"

namespace {

ProtoValue FromJsonText(const std::u16string& text, bool* ok = nullptr) {
    ProtoValue v;
    const bool parsed = JsonTextToProtoValue(text, v);
    if (ok) {
        *ok = parsed;
    }
    return v;
}

TEST(ProtoValueJsonTest, JsonToProtoValueTable) {
    ProtoValue abArray;
    abArray[u"a"].append(ProtoValue(1));
    abArray[u"a"].append(ProtoValue(2.5));
    abArray[u"a"].append(ProtoValue(u"x"));
    abArray[u"b"] = ProtoValue(1);

    ProtoValue nestedEmpty;
    nestedEmpty[u"a"] = ProtoValue();
    nestedEmpty[u"b"] = ProtoValue();
    ProtoValue arrayWithEmpty;
    arrayWithEmpty.append(ProtoValue());
    arrayWithEmpty.append(ProtoValue(0));

    struct Row {
        std::u16string json;
        ProtoValue expected;
    };
    const std::vector<Row> rows = {
        {u"null", ProtoValue()},
        {u"42", ProtoValue(42)},
        {u"-9223372036854775808", ProtoValue(std::numeric_limits<int64_t>::min())},
        {u"9223372036854775807", ProtoValue(std::numeric_limits<int64_t>::max())},
        {u"18446744073709551615", ProtoValue(-1)},  // largest unsigned: its bits
        {u"9223372036854775808", ProtoValue(std::numeric_limits<int64_t>::min())},
        {u"2.5", ProtoValue(2.5)},
        {u"1e2", ProtoValue(100.0)},
        {u"true", ProtoValue(1)},
        {u"false", ProtoValue(0)},
        {u"\"x\"", ProtoValue(u"x")},
        {u"\"\\u4e2d\u6587\"", ProtoValue(u"中文")},
        {u"\"\\ud83d\\ude00\"", ProtoValue(u"\U0001F600")},
        {u"{\"b\": 1, \"a\": [true, 2.5, \"x\"]}", abArray},
        {u"[]", ProtoValue()},  // empty containers become null
        {u"{}", ProtoValue()},
        {u"{\"a\": [], \"b\": {}}", nestedEmpty},
        {u"[[], false]", arrayWithEmpty},
        {u"// leading comment\n{\"b\": 1, \"a\": [true, 2.5, \"x\"]}", abArray},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.json.begin(), row.json.end()));
        bool ok = false;
        const ProtoValue v = FromJsonText(row.json, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(v, row.expected);
    }
}

TEST(ProtoValueJsonTest, ObjectMembersFollowUtf16KeyOrder) {
    const ProtoValue v = FromJsonText(u"{\"b\": 1, \"a\": 2, \"B\": 3}");
    std::vector<std::u16string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"B", u"a", u"b"}));
}

TEST(ProtoValueJsonTest, KeysKeepEmbeddedZeroUnits) {
    const ProtoValue v = FromJsonText(u"{\"a\\u0000b\": 1}");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v.has(std::u16string(u"a\0b", 3)));
}

TEST(ProtoValueJsonTest, ProtoValueToJsonTable) {
    ProtoValue ba;
    ba[u"b"] = ProtoValue(1);
    ba[u"a"] = ProtoValue(u"中");
    ProtoValue withBytes;
    withBytes.append(ProtoValue(1));
    withBytes.append(ProtoValue("raw", 3));
    ProtoValue memberBytes;
    memberBytes[u"k"] = ProtoValue("raw", 3);
    ProtoValue emptyInside;
    emptyInside[u"e"] = ProtoValue(ProtoValue::ArrayType);

    struct Row {
        const char* what;
        ProtoValue value;
        bool ok;
        std::string json;  // FastWriter form of the result
    };
    const std::vector<Row> rows = {
        {"null", ProtoValue(), true, "null"},
        {"integer", ProtoValue(-5), true, "-5"},
        {"int64 min", ProtoValue(std::numeric_limits<int64_t>::min()), true,
         "-9223372036854775808"},
        {"real", ProtoValue(2.5), true, "2.5"},
        // jsoncpp's writers escape non-ASCII UTF-8 as \u sequences (JSON-equivalent).
        {"wide string", ProtoValue(u"é"), true, "\"\\u00e9\""},
        {"object b, a: a first", ba, true, "{\"a\":\"\\u4e2d\",\"b\":1}"},
        {"byte string in an array becomes null", withBytes, true, "[1,null]"},
        {"byte string member becomes null", memberBytes, true, "{\"k\":null}"},
        {"empty array", ProtoValue(ProtoValue::ArrayType), true, "null"},
        {"empty object", ProtoValue(ProtoValue::ObjectType), true, "null"},
        {"empty array member", emptyInside, true, "{\"e\":null}"},
        {"byte string alone", ProtoValue("raw", 3), false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Json::Value json;
        EXPECT_EQ(ProtoValueToJson(row.value, json), row.ok);
        if (row.ok) {
            Json::FastWriter writer;
            std::string text = writer.write(json);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            EXPECT_EQ(text, row.json);
        } else {
            EXPECT_TRUE(json.isNull());
        }
    }
}

TEST(ProtoValueJsonTest, JsonTextIsStyled) {
    ProtoValue v;
    v[u"b"] = ProtoValue(1);
    v[u"a"].append(ProtoValue(u"x"));
    v[u"a"].append(ProtoValue(2));
    std::u16string text;
    ASSERT_TRUE(ProtoValueToJsonText(v, text));
    EXPECT_EQ(text, u"{\n   \"a\" : [ \"x\", 2 ],\n   \"b\" : 1\n}\n");
    std::u16string unchanged = u"keep";
    EXPECT_FALSE(ProtoValueToJsonText(ProtoValue("b", 1), unchanged));
    EXPECT_EQ(unchanged, u"keep");
}

TEST(ProtoValueJsonTest, RoundTripThroughText) {
    ProtoValue v;
    v[u"name"] = ProtoValue(u"Elmora3 安装");
    v[u"count"] = ProtoValue(int64_t{1} << 40);
    v[u"ratio"] = ProtoValue(0.1);
    v[u"list"].append(ProtoValue(-1));
    v[u"list"].append(ProtoValue());
    v[u"list"][2][u"deep"] = ProtoValue(1e-300);
    std::u16string text;
    ASSERT_TRUE(ProtoValueToJsonText(v, text));
    bool ok = false;
    EXPECT_EQ(FromJsonText(text, &ok), v);
    EXPECT_TRUE(ok);
}

TEST(ProtoValueJsonTest, DirectConversionKeepsTargetOnFailure) {
    Json::Value json(7);
    ProtoValue target;
    ASSERT_TRUE(JsonToProtoValue(json, target));
    EXPECT_EQ(target, ProtoValue(7));
    Json::Value out(3);
    EXPECT_FALSE(ProtoValueToJson(ProtoValue("x", 1), out));
    EXPECT_EQ(out.asInt(), 3);
}

class ProtoValueJsonLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("kx_json_test_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_dir);
        m_savedDrives = platform::GetDriveRoots();
        platform::SetDriveRoots({{u'T', m_dir.string()}});
    }
    void TearDown() override {
        FileLogger::Instance().Close();
        platform::SetDriveRoots(m_savedDrives);
        std::filesystem::remove_all(m_dir);
    }

    std::vector<std::u16string> LoggedLines() {
        FileLogger::Instance().Close();
        std::ifstream file(m_dir / "json.kxelog", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        return ReadLogRecords(bytes, BuildLogKey()).lines;
    }

    std::filesystem::path m_dir;
    platform::DriveRoots m_savedDrives;
};

TEST_F(ProtoValueJsonLogTest, MalformedTextFailsAndLogsTheReaderMessage) {
    ASSERT_TRUE(FileLogger::Instance().Open(u"T:\\json.kxelog"));
    const std::vector<std::u16string> malformed = {u"{\"a\": 1", u"", u"[1,", u"{a: 1}",
                                                   u"\"unterminated"};
    for (const std::u16string& text : malformed) {
        ProtoValue target(5);
        EXPECT_FALSE(JsonTextToProtoValue(text, target));
        EXPECT_EQ(target, ProtoValue(5)) << "target unchanged";
    }
    const std::vector<std::u16string> lines = LoggedLines();
    ASSERT_EQ(lines.size(), malformed.size());
    EXPECT_NE(lines[0].find(u"解析 AddGameInvite json失败，data:{\"a\": 1 error:* Line 1"),
              std::u16string::npos);
}

TEST_F(ProtoValueJsonLogTest, TooDeepTextFailsCleanly) {
    ASSERT_TRUE(FileLogger::Instance().Open(u"T:\\json.kxelog"));
    const std::u16string deep = std::u16string(100000, u'[') + std::u16string(100000, u']');
    ProtoValue target;
    EXPECT_FALSE(JsonTextToProtoValue(deep, target));
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(LoggedLines().size(), 1u);
}

}  // namespace
