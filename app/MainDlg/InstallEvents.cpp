/*
 * Turns install facts into the nested values of the two statistics events, replacing facts that
 * could not be had with fixed texts so that the fields are still filled in.
 */
#include "app/MainDlg/InstallEvents.h"

#include "BuildSettings.h"
#include "app/MainApp.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/Format.h"
#include "commonlib/util/SystemUtils.h"

ProtoValue BuildInstallStartParams(std::u16string_view channelCode, int32_t gameId,
                                   const std::u16string& editionText) {
    // Only the exact text "0" means no channel. Code "1234" gives channel_type 2 and channel_id
    // 1234; code "0" with game id 7 gives type 1 and id 7.
    const bool hasChannel = channelCode != u"0";
    ProtoValue params(ProtoValue::ObjectType);
    ProtoValue& statsCol = params[u"stats_col"];
    statsCol = ProtoValue(ProtoValue::ObjectType);
    statsCol[u"edition_type"] = editionText;
    statsCol[u"channel_type"] = static_cast<int64_t>(hasChannel ? 2 : 1);
    statsCol[u"channel_id"] = hasChannel ? WideToInt64(channelCode) : static_cast<int64_t>(gameId);
    params[u"info_version"] = BuildVersionTexts(gameId).version;
    return params;
}

ProtoValue BuildInstallOutcomeEvent(const InstallOutcomeFacts& facts) {
    ProtoValue event(ProtoValue::ObjectType);
    event[u"logname"] = u"c_downInstall_lumani_5.2";
    event[u"title"] = facts.tgIdExists ? u"2" : u"1";
    event[u"mac"] = facts.mac;
    event[u"package_id"] = facts.packageId.empty() ? std::u16string(u"00000000") : facts.packageId;
    event[u"gate"] = GameCode(facts.gameId);
    event[u"os"] = facts.os;
    event[u"version"] = facts.editionText.empty() ? std::u16string(u"0") : facts.editionText;
    event[u"count_dimension"] = FormatWide(u"installkx_state:%s", facts.success ? u"1" : u"0");
    // The time is reported only on success; after a failure the field is present but empty.
    event[u"count_value"] =
        facts.success ? FormatWide(u"installkx_time:%d", facts.elapsedMs) : std::u16string();
    return event;
}

// The table's keys are text, so the id is compared in its decimal form; the first matching entry
// wins.
std::u16string GameCode(int32_t gameId) {
    const std::string id = std::to_string(gameId);
    for (const kx::build::Entry& entry : kx::build::GameCodes::kEntries) {
        if (id == entry.key) {
            return Utf8ToWide(entry.value);
        }
    }
    return u"0";
}

std::u16string OsText() {
    return FormatWide(u"%s MajorVersion %d MinorVersion %d", GetOSName(), GetOSMajorVersion(),
                      GetOSMinorVersion());
}
