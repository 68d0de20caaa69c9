// The values of the install statistics events.
#include <gtest/gtest.h>

#include "app/MainDlg/InstallEvents.h"
#include "commonlib/telemetry/BigDataLog.h"

namespace {

// Feeds plain facts to the event builders and compares the values that would be reported.
// StatisticsRecordLine picks the named fields in the given order and joins them with tabs, so
// those checks cover order as well as content. No services or host are started.
TEST(InstallEventsTest, StartEventChannelAndVersion) {
    // A channel other than 0 is sent unchanged with channel_type 2. Channel 0 gives type 1 and the
    // game ID in its place: 0 with game 23 becomes channel_id:23. Game 0 leaves the GameId part
    // out of the version.
    struct Case {
        const char16_t* channel;
        int32_t gameId;
        const char* expectedStatsCol;
        const char* expectedVersion;
    } cases[] = {
        {u"18000020", 23, "channel_id:18000020,channel_type:2,edition_type:2.1.600",
         "1.0.2|mini_downloader|GameId:23"},
        {u"0", 0, "channel_id:0,channel_type:1,edition_type:2.1.600", "1.0.2|mini_downloader"},
        {u"0", 23, "channel_id:23,channel_type:1,edition_type:2.1.600",
         "1.0.2|mini_downloader|GameId:23"},
    };
    const std::u16string fields[] = {u"stats_col", u"info_version"};
    // These views point into fields, which must outlive them.
    const std::u16string_view views[] = {fields[0], fields[1]};
    for (const auto& c : cases) {
        const std::string line =
            StatisticsRecordLine(BuildInstallStartParams(c.channel, c.gameId, u"2.1.600"), views);
        EXPECT_EQ(std::string(c.expectedStatsCol) + "\t" + c.expectedVersion, line);
    }
}

TEST(InstallEventsTest, FailureOfAFirstInstallUsesTheDefaults) {
    InstallOutcomeFacts facts;
    facts.gameId = 23;
    facts.mac = u"02fc00000001";
    facts.os = u"Linux MajorVersion 6 MinorVersion 1";
    // Does not appear in the expected line: a failure sends no time, and the record ends with a
    // tab and an empty last field.
    facts.elapsedMs = 1234;
    const std::string line =
        StatisticsRecordLine(BuildInstallOutcomeEvent(facts), InstallOutcomeFields);
    EXPECT_EQ(
        "\t\tc_downInstall_lumani_5.2\t1\t0\t02fc00000001\t00000000\telmora3\t"
        "Linux MajorVersion 6 MinorVersion 1\tinstallkx_state:0\t",
        line);
}

TEST(InstallEventsTest, SuccessCarriesTheTimeAndTheChannelFile) {
    InstallOutcomeFacts facts;
    facts.success = true;
    facts.tgIdExists = true;
    facts.packageId = u"18000020";
    facts.gameId = 7;  // not in the game-code table
    facts.editionText = u"2.1.584";
    facts.elapsedMs = 1234;
    // Read by field name here, so this test does not depend on the field order.
    const ProtoValue event = BuildInstallOutcomeEvent(facts);
    EXPECT_EQ(u"2", event.get(u"title").string());
    EXPECT_EQ(u"18000020", event.get(u"package_id").string());
    EXPECT_EQ(u"0", event.get(u"gate").string());
    EXPECT_EQ(u"2.1.584", event.get(u"version").string());
    EXPECT_EQ(u"installkx_state:1", event.get(u"count_dimension").string());
    EXPECT_EQ(u"installkx_time:1234", event.get(u"count_value").string());
}

}  // namespace
