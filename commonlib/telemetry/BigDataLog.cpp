#include "commonlib/telemetry/BigDataLog.h"

#include <cassert>
#include <ctime>

#include "BuildSettings.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/SizeTimeTexts.h"

namespace {

std::string ObjectColumn(const ProtoValue& object) {
    std::u16string text;
    for (auto member = object.begin(); member != object.end(); ++member) {
        const ProtoValue& value = member.value();
        switch (value.type()) {
            case ProtoValue::StringType:
                text += FormatWide(u"%s:%s,", member.key(), value.string());
                break;
            case ProtoValue::IntegerType:
                text += FormatWide(u"%s:%lld,", member.key(), value.integer());
                break;
            case ProtoValue::RealType:
                // The cast drops the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
                text += FormatWide(u"%s:%lld,", member.key(), static_cast<int64_t>(value.real()));
                break;
            default:
                break;
        }
    }
    // Removes the comma after the last member, so "a:1,b:2," becomes "a:1,b:2". The check matters
    // because pop_back on an empty string is undefined.
    if (!text.empty()) {
        text.pop_back();
    }
    return WideToAnsi(text);
}

std::string Column(const ProtoValue& value) {
    switch (value.type()) {
        case ProtoValue::StringType:
            return WideToUtf8(value.string());
        case ProtoValue::IntegerType:
            return FormatNarrow("%lld", value.integer());
        case ProtoValue::ObjectType:
            return ObjectColumn(value);
        // Other types give an empty column; the tabs around it remain, so the columns after it
        // keep their places.
        default:
            return {};
    }
}

// A plain function given to the HTTP command, so it reaches the log through its singleton.
void OnStatisticsReply(void*, const std::string& body, int32_t kind, int32_t code) {
    TraceLogger::Instance().Log(LOG_INFO, u"统计结果 %d:%d %s", kind, code, body);
    BigDataLog::Instance().OnStatisticsDone(kind, code);
}

}  // namespace

std::string StatisticsRecordLine(const ProtoValue& event, StatisticsFields fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            line += '\t';
        }
        line += Column(event.get(std::u16string(fields[i])));
    }
    return line;
}

BigDataLog::BigDataLog() : m_url(kx::build::Urls::StatisticsUrlW) {
    DesSetKey(m_cipher, reinterpret_cast<const uint8_t*>(kx::build::Keys::StatisticsKey));
}

BigDataLog::~BigDataLog() = default;

std::string BigDataLog::EncipherLine(const std::string& line) const {
    // The cipher gives raw bytes; hex turns them into text that fits a JSON string.
    return HexEncode(DesEncrypt(m_cipher, line));
}

bool BigDataLog::AddEvent(const ProtoValue& event, StatisticsFields fields) {
    assert(IsOnMainThread());
    if (m_url.empty() || (!event.isNull() && event.type() != ProtoValue::ObjectType)) {
        return false;
    }
    ProtoValue stamped = event;
    stamped[u"ftime"] = FormatLocalTime(std::time(nullptr));
    const std::string line = StatisticsRecordLine(stamped, fields);
    LOG(LOG_INFO, u"统计数据 %s", line);

    Json::Value record(Json::objectValue);
    record["body"] = EncipherLine(line);
    record["headers"] = Json::Value(Json::objectValue);
    m_pending.append(std::move(record));
    return true;
}

bool BigDataLog::Flush() {
    assert(IsOnMainThread());
    if (m_sending || m_pending.empty() || m_url.empty()) {
        return false;
    }
    Json::FastWriter writer;
    const std::string text = writer.write(m_pending);
    if (!m_command) {
        m_command = std::make_unique<CHttpCommand>();
    }
    if (!text.empty()) {
        m_command->Stop();  // empties the header lines of the previous batch
        m_command->AddHeader("Content-Type:application/json;charset=utf-8");
        const bool started = m_command->Post(text, m_url, &OnStatisticsReply);
        LOG(LOG_INFO, u"开始统计 url:%s data:%s", m_url, text);
        m_sending = started;
    }
    m_pending = Json::Value(Json::arrayValue);
    return true;
}

bool BigDataLog::AddPlatformEvent(const ProtoValue& event) {
    if (!event.isNull() && event.type() != ProtoValue::ObjectType) {
        return false;
    }
    ProtoValue filled = event;
    filled[u"logname"] = u"d_event_lumani_5.2";
    filled[u"platform"] = u"3";
    // The one member here where the caller's value wins; the others are overwritten.
    if (!filled.has(u"event_type")) {
        filled[u"event_type"] = 1;
    }
    filled[u"server"] = u"";
    filled[u"network"] = u"5";
    filled[u"stats_obj"] = 2;
    filled[u"context"] = u"";
    filled[u"uid"] = 0;
    // PlatformEventFields decides which members are sent and in what order.
    return AddEvent(filled, PlatformEventFields);
}

bool BigDataLog::AddInstallEvent(const ProtoValue& params) {
    if (!params.isNull() && params.type() != ProtoValue::ObjectType) {
        return false;
    }
    ProtoValue filled = params;
    filled[u"event_id"] = u"kx_install";
    ProtoValue& statsCol = filled[u"stats_col"];
    // Anything but an object or null is replaced by an empty object, since members are set on it
    // next. The reference points into filled, so the replacement lands there.
    if (!statsCol.isNull() && statsCol.type() != ProtoValue::ObjectType) {
        statsCol = ProtoValue(ProtoValue::ObjectType);
    }
    statsCol[u"client_type"] = 1;
    filled[u"event_label"] = 1;
    return AddPlatformEvent(filled);
}

void BigDataLog::OnStatisticsDone(int32_t kind, int32_t code) {
    LOG(LOG_INFO, u"OnStatisticsDone et:%d ec:%d", kind, code);
    // Cleared whatever the code, so a failed batch does not block the next.
    m_sending = false;
}

void BigDataLog::Teardown() {
    assert(IsOnMainThread());
    m_command.reset();
    m_pending = Json::Value(Json::arrayValue);
    m_sending = false;
}
