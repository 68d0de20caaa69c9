// The application context in this process: settings, version texts, the spare lookup's
// answer, and a start-up / shut-down cycle that leaves no thread behind.
#include "app/MainApp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "BuildSettings.h"
#include "app/Updater/SpareDnsTable.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

size_t CountThreads() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A joined thread may linger in /proc for a moment after its join returns.
size_t CountThreadsSettlingTo(size_t expected) {
    size_t count = CountThreads();
    for (int i = 0; i < 100 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count = CountThreads();
    }
    return count;
}

// Maps drive C: to a temporary folder for the test and restores the map afterwards.
class DriveC {
public:
    DriveC() { platform::SetDriveRoots({{u'C', m_dir.path()}}); }
    ~DriveC() { platform::ReloadDriveRoots(); }
    std::string Host(const std::string& name) const { return m_dir.path() + "/" + name; }

private:
    TempDir m_dir;
};

struct SettingsCase {
    const char* name;
    const char* fileText;  // null: no settings file
    int32_t logMode;
    const char16_t* bigServerUrl;
    const char16_t* updateUrl;
    int64_t maxBytesPerSecond = 0;
    uint32_t retryMs = 0;
    bool keepPackage = true;
};

TEST(MainAppSettingsTest, ReadsTheDebugSectionTheDownloadCapAndTheRetryPeriod) {
    const char16_t* const stats = kx::build::Urls::StatisticsUrlW;
    const SettingsCase cases[] = {
        {"no file", nullptr, 1, stats, u""},
        {"log off", "[Debug]\nLog=0\n", 0, stats, u""},
        {"log kept", "[Debug]\nLog=2\n", 2, stats, u""},
        {"atoi rules", "[Debug]\nLog= -3x\n", -3, stats, u""},
        {"no digits", "[Debug]\nLog=on\n", 0, stats, u""},
        {"urls", "[Debug]\nBigServerUrl=http://s.invalid/\nUpdateURL=http://u.invalid/i.ini\n", 1,
         u"http://s.invalid/", u"http://u.invalid/i.ini"},
        {"other section", "[Other]\nLog=0\nUpdateURL=http://u.invalid/\n", 1, stats, u""},
        {"download cap", "[Download]\nMaxBytesPerSecond=1048576\n", 1, stats, u"", 1048576},
        {"download cap with blanks", "[Download]\nMaxBytesPerSecond = 65536 \n", 1, stats, u"",
         65536},
        {"download cap of none", "[Download]\nMaxBytesPerSecond=0\n", 1, stats, u"", 0},
        {"download cap with a unit", "[Download]\nMaxBytesPerSecond=2M\n", 1, stats, u"", 0},
        {"negative download cap", "[Download]\nMaxBytesPerSecond=-4096\n", 1, stats, u"", 0},
        {"download cap past 64 bits", "[Download]\nMaxBytesPerSecond=99999999999999999999\n", 1,
         stats, u"", 0},
        {"download cap in the Debug section", "[Debug]\nMaxBytesPerSecond=4096\n", 1, stats, u"",
         0},
        {"retry period", "[Debug]\nRetryMs=250\n", 1, stats, u"", 0, 250},
        {"retry period of an hour", "[Debug]\nRetryMs=3600000\n", 1, stats, u"", 0, 3600000},
        {"retry period over an hour", "[Debug]\nRetryMs=3600001\n", 1, stats, u"", 0, 0},
        {"retry period with a unit", "[Debug]\nRetryMs=5s\n", 1, stats, u"", 0, 0},
        {"no package kept", "[Download]\nKeepPackage=0\n", 1, stats, u"", 0, 0, false},
        {"a package kept", "[Download]\nKeepPackage=1\n", 1, stats, u"", 0, 0, true},
        {"KeepPackage in the Debug section", "[Debug]\nKeepPackage=0\n", 1, stats, u"", 0, 0, true},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriveC drive;
        if (c.fileText) {
            std::ofstream(drive.Host("kxminiinstall.ini")) << c.fileText;
        }
        InstallerSettings settings = ReadInstallerSettings(u"C:\\kxminiinstall.ini");
        EXPECT_EQ(c.logMode, settings.logMode);
        EXPECT_EQ(std::u16string(c.bigServerUrl), settings.bigServerUrl);
        EXPECT_EQ(std::u16string(c.updateUrl), settings.updateUrl);
        EXPECT_EQ(c.maxBytesPerSecond, settings.maxBytesPerSecond);
        EXPECT_EQ(c.keepPackage, settings.keepPackage);
        EXPECT_EQ(c.retryMs, settings.retryMs);
    }
}

TEST(MainAppSettingsTest, UpdateUrlIsCutToItsBuffer) {
    DriveC drive;
    std::string longUrl = "http://u.invalid/" + std::string(300, 'a');
    std::ofstream(drive.Host("kxminiinstall.ini")) << "[Debug]\nUpdateURL=" << longUrl << "\n";
    EXPECT_EQ(255u, ReadInstallerSettings(u"C:\\kxminiinstall.ini").updateUrl.size());
}

// A settings file another user could have put there or changed (it could send the statistics
// elsewhere, cap the speed or name another script) is ignored: every value is its default.
TEST(MainAppSettingsTest, ASettingsFileSomeoneElseCouldChangeIsIgnored) {
    const char* text = "[Debug]\nLog=0\nUpdateURL=http://u.invalid/i.ini\n";
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases = {
        {"writable by others", [](const std::string& p) { chmod(p.c_str(), 0666); }},
        {"another user's",
         [](const std::string& p) {
             if (chown(p.c_str(), 54321, 54321) != 0) {
                 chmod(p.c_str(), 0666);  // not root: refused for its mode instead
             }
         }},
        {"a link",
         [](const std::string& p) {
             std::filesystem::rename(p, p + ".real");
             std::filesystem::create_symlink(p + ".real", p);
         }},
    };
    for (const auto& [name, spoil] : cases) {
        SCOPED_TRACE(name);
        DriveC drive;
        const std::string path = drive.Host("kxminiinstall.ini");
        std::ofstream(path) << text;
        spoil(path);
        const InstallerSettings settings = ReadInstallerSettings(u"C:\\kxminiinstall.ini");
        EXPECT_EQ(1, settings.logMode);
        EXPECT_EQ(u"", settings.updateUrl);
    }
}

TEST(MainAppTest, VersionTextsCarryTheGameId) {
    VersionTexts none = BuildVersionTexts(0);
    EXPECT_EQ(u"1.0.2|mini_downloader", none.version);
    EXPECT_EQ(u"mini_downloader", none.product);
    VersionTexts game = BuildVersionTexts(23);
    EXPECT_EQ(u"1.0.2|mini_downloader|GameId:23", game.version);
    EXPECT_EQ(u"mini_downloader|id:23", game.product);
}

TEST(SpareDnsTableTest, BuildDataHasFiveSentinelsAndTheFifthListFirst) {
    SpareDnsTable table;
    ASSERT_EQ(5u, table.sentinelLists().size());
    const size_t sizes[] = {2, 4, 4, 5, 4};
    size_t i = 0;
    for (const auto& [sentinel, list] : table.sentinelLists()) {
        std::u16string parts = sentinel + u".";
        std::u16string first = parts.substr(0, parts.find(u'.') + 1);
        EXPECT_EQ(parts, first + first + first + first) << i;
        EXPECT_EQ(sizes[i], static_cast<size_t>(std::count(list.begin(), list.end(), u';')) + 1)
            << i;
        ++i;
    }
    EXPECT_EQ(std::prev(table.sentinelLists().end())->second, table.downloadIps());
    EXPECT_EQ(4u, std::count(table.nameServers().begin(), table.nameServers().end(), u';') + 1);
    EXPECT_EQ(6u, std::count(table.apiIps().begin(), table.apiIps().end(), u';') + 1);
}

TEST(MainAppTest, OnlyOneSentinelAnswerSwitchesTheDownloadList) {
    SpareDnsTable& table = SpareDnsTable::Instance();
    const std::u16string initial = table.downloadIps();
    const std::u16string switched = table.sentinelLists().begin()->second;
    ASSERT_NE(initial, switched);
    const uintptr_t context = reinterpret_cast<uintptr_t>(&MainApp::Instance());
    struct Case {
        int32_t code;
        const char* answer;
        const std::u16string& expected;
    } cases[] = {
        {0, "127.0.0.9", initial},                // not a sentinel
        {0, "10.10.10.10;11.11.11.11", initial},  // two addresses
        {0, "", initial},
        {5, "10.10.10.10", initial},  // failure code
        {0, "10.10.10.10", switched},
        {0, "14.14.14.14", initial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        MainApp::OnSpareDNSResult(c.code, context, "probe.norvo.invalid", c.answer);
        EXPECT_EQ(c.expected, table.downloadIps());
    }
}

TEST(MainAppTest, StartupAndShutdownTwiceLeaveNoThread) {
    // The test program lies off drive C:, on Z:, without a settings file: the defaults.
    DriveC drive;
    ClearExeDirCacheForTesting();
    MainApp& app = MainApp::Instance();
    // A sanitizer starts its own helper thread with the first thread of the process.
    std::thread([] {}).join();
    size_t before = CountThreads();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(app.Startup(nullptr));
        EXPECT_GT(CountThreads(), before);  // the transfer workers run
        EXPECT_EQ(1, app.logMode());
        EXPECT_EQ(u"", app.updateUrl());
        EXPECT_TRUE(app.Shutdown());
        EXPECT_EQ(nullptr, app.mainWindow());
        EXPECT_EQ(before, CountThreadsSettlingTo(before));
    }
    ClearExeDirCacheForTesting();
}

}  // namespace
