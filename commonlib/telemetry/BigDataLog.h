// BigDataLog: the statistics events of the installer. Each event becomes one record: the
// values of a fixed field list joined by tabs, DES-enciphered under the statistics key and
// written as upper-case hex into {"body": ..., "headers": {}}. Flush posts every queued
// record as one JSON array; a batch that fails is lost (no retry).
//
// Main thread only (the API engine is). Other threads hand their events over with
// RunOnMainThread. One instance per process; Teardown at exit, before HttpUnInit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <json/json.h>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/crypto/DES.h"
#include "commonlib/thread/Singleton.h"

class CHttpCommand;

using StatisticsFields = std::span<const std::u16string_view>;

inline constexpr std::array<std::u16string_view, 11> InstallOutcomeFields = {
    u"ftime",      u"logic_sevice_id", u"logname", u"title", u"version",
    u"mac",        u"package_id",      u"gate",    u"os",    u"count_dimension",
    u"count_value"};

inline constexpr std::array<std::u16string_view, 14> PlatformEventFields = {
    u"ftime",    u"server",      u"logname",   u"event_type", u"info_version",
    u"uid",      u"platform",    u"device_id", u"network",    u"stats_obj",
    u"event_id", u"event_label", u"context",   u"stats_col"};

// The record line of event: one column per field, tab-separated. Strings give UTF-8,
// integers decimal, objects "name:value," per string, integer or real (truncated) member
// without the last comma; anything else an empty column.
std::string StatisticsRecordLine(const ProtoValue& event, StatisticsFields fields);

class BigDataLog : public CSingleton<BigDataLog> {
public:
    // Empty: events are refused and nothing is sent. Starts as the build's statistics URL.
    void SetUrl(const std::u16string& url) { m_url = url; }
    const std::u16string& url() const { return m_url; }

    // Queues the record of event (null or an object) with "ftime" set to now. False, and
    // nothing queued, for an empty url or another kind of event.
    bool AddEvent(const ProtoValue& event, StatisticsFields fields);
    // Posts the queued records as one batch. True when it took them (even if the POST could
    // not start: they are dropped); false while a batch is in flight (they wait), with nothing
    // queued, or with an empty url.
    bool Flush();
    // Overwrites the platform members (sets "event_type" only when missing) and adds the
    // event with PlatformEventFields.
    bool AddPlatformEvent(const ProtoValue& event);
    // Adds the install members ("event_id", "event_label", stats_col.client_type) to a copy
    // of params and hands it to AddPlatformEvent.
    bool AddInstallEvent(const ProtoValue& params);
    // Completion of a batch: the next Flush may send.
    void OnStatisticsDone(int32_t kind, int32_t code);

    // The hex body of the enciphered line.
    std::string EncipherLine(const std::string& line) const;

    bool sending() const { return m_sending; }
    Json::ArrayIndex pendingCount() const { return m_pending.size(); }

    // Exit: deletes the command (abandoning a batch in flight) and drops the queue.
    void Teardown();

private:
    friend class CSingleton<BigDataLog>;
    BigDataLog();
    ~BigDataLog();

    std::u16string m_url;
    bool m_sending = false;
    std::unique_ptr<CHttpCommand> m_command;
    Json::Value m_pending{Json::arrayValue};
    DesKeySchedule m_cipher;
};
