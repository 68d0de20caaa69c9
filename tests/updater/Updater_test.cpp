// The update module end to end: the script from the settings file's URL, the package
// description, the installer downloaded into the install folder, the listener told on the
// main thread.
#include "app/Updater/Updater.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <sys/mount.h>
#include <unistd.h>

#include "app/Updater/InstallSpace.h"
#include "app/Updater/SpareDnsTable.h"
#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/SchedulerTicker.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/HttpSecurity.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/UtcTime.h"
#include "platform/Paths.h"
#include "platform/TextSplit.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/FileBytes.h"
#include "tests/support/ServedBytes.h"
#include "tests/support/TempDir.h"
#include "tools/kxpublish/UpdateScriptText.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

// Where the installer of C:\Games\Norvo is downloaded, below the test's drive C:.
constexpr char kStagedInstaller[] = "/Games/Norvo/.kxstaging/nvinstaller.exe";
// The engine's block, written out so a change to it shows here.
constexpr int64_t kBlock = 1310720;

struct RecordingListener : IGameEventListener {
    void OnUpdateInfo(int32_t result, int32_t detail, const std::u16string& version,
                      const std::u16string& md5) override {
        EXPECT_TRUE(IsOnMainThread());
        info = {result, detail};
        this->version = version;
        this->md5 = md5;
        ++infoCalls;
    }
    void OnDownloadProgress(int64_t, int64_t complete, uint32_t, int32_t) override {
        EXPECT_TRUE(IsOnMainThread());
        lastComplete = complete;
        ++progressCalls;
    }
    void OnDownloadFinished(int32_t result, int32_t detail,
                            const std::u16string& message) override {
        EXPECT_TRUE(IsOnMainThread());
        finished = {result, detail};
        this->message = message;
        ++finishedCalls;
    }
    std::pair<int32_t, int32_t> info{-9, -9}, finished{-9, -9};
    std::u16string version, md5, message;
    int64_t lastComplete = 0;
    int infoCalls = 0, progressCalls = 0, finishedCalls = 0;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings file beside the program names the only script URL: a program folder
        // of the test's own, as the other tests of this executable run beside it.
        platform::SetDriveRoots({{u'C', m_dir.path()}, {u'Z', "/"}});
        std::filesystem::create_directories(m_dir.path() + "/Program");
        SetExeDirForTesting(u"C:\\Program");
        m_settings = m_dir.path() + "/Program/kxminiinstall.ini";
        ASSERT_TRUE(m_server.Start());
        ASSERT_TRUE(CreateDispatchWindow());
        HttpInit();
        InitDownloadEngine();
        StartSchedulerTicker();
    }
    void TearDown() override {
        StopSchedulerTicker();
        UninitDownloadEngine();
        HttpUnInit();
        DestroyDispatcher();
        m_server.Stop();
        ClearExeDirCacheForTesting();
    }
    void WriteSettings(const std::string& url) {
        std::ofstream(m_settings) << "[Debug]\nUpdateURL=" << url << "\n";
    }
    // An updater for C:\Games\Norvo with the settings file's URL, its script requested.
    std::unique_ptr<Updater> StartUpdater(RecordingListener& listener) {
        auto updater =
            std::make_unique<Updater>(u"C:\\Games\\Norvo", false, &listener, m_addresses);
        EXPECT_EQ(0u, updater->CreateMessageWindow());
        updater->RequestScript();
        return updater;
    }
    // The host serves the package at /nvinstaller.exe and its signed script at /script.txt,
    // which the settings file names.
    void ServePackage(const std::string& package) {
        m_server.AddFile("/nvinstaller.exe", package);
        m_server.SetResponse(
            "/script.txt", 200,
            SignWithDevelopmentKey(BuildUpdateScript(DescribePackage(
                m_server.BaseUrl() + "/nvinstaller.exe", package, "2.1.600", std::time(nullptr)))));
        WriteSettings(m_server.BaseUrl() + "/script.txt");
    }
    // An unsigned script naming the package at path on the fixture server.
    std::string ScriptFor(const std::string& path, const std::string& package,
                          const std::string& md5) {
        return "[Install]\r\nUrl=" + m_server.BaseUrl() + path +
               "\r\nSize=" + std::to_string(package.size()) + "\r\nMd5=" + md5 +
               "\r\nSha256=" + Sha256Hex(package) + "\r\nVersion=2.1.600\r\n";
    }

    TempDir m_dir;
    TestHttpServer m_server;
    std::string m_settings;
    SpareDnsTable m_addresses;
};

TEST_F(UpdaterTest, FetchesTheScriptAndDownloadsTheInstaller) {
    std::string package(3000000, 'p');
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 31 % 251);
    }
    const std::string md5Text = MD5(package.data(), package.size()).hex_digest();
    ServePackage(package);
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");  // the chosen folder

    RecordingListener listener;
    const std::unique_ptr<Updater> updater = StartUpdater(listener);
    ASSERT_EQ(1u, updater->urls().size());
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 30000));
    EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.info);
    EXPECT_EQ(u"2.1.600", listener.version);
    EXPECT_EQ(Utf8ToWide(md5Text), listener.md5);
    EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.finished);
    EXPECT_EQ(u"", listener.message);
    EXPECT_TRUE(ReadFileBytes(m_dir.path() + kStagedInstaller) == package);
    // The package description file is gone again.
    for (auto& entry : std::filesystem::directory_iterator(m_dir.path() + "/Games/Norvo")) {
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find("kxinstall_"));
    }
}

// The block hashes the script names are used only when they are the file it names and fit the
// package; any other answer leaves the download with the whole-file check, and it goes on.
TEST_F(UpdaterTest, BlockHashesAreUsedOnlyWhenTheyAreTheFileTheScriptNames) {
    std::string package(3000000, 'b');
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 13 % 241);
    }
    const std::string good = FormatBlockHashes(HashBlocks(package));
    const std::string otherFile = FormatBlockHashes(HashBlocks(package.substr(1)));
    const std::string header = "kxblockhashes 1\nblock-size 1310720\n";
    const struct {
        const char* name;
        std::string served;  // empty: 404
        std::string named;   // the text whose SHA-256 the script gives
        bool checksBlocks;
    } rows[] = {
        {"the file the script names", good, good, true},
        {"another file than the script names", otherFile, good, false},
        {"named, but for another size", otherFile, otherFile, false},
        {"named, but malformed", header + "file-size 1\n", header + "file-size 1\n", false},
        {"too big", good + std::string(kMaxBlockHashFileBytes, '\n'),
         good + std::string(kMaxBlockHashFileBytes, '\n'), false},
        {"missing", "", good, false},
    };
    m_server.AddFile("/nvinstaller.exe", package);
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_dir.path() + "/Games/Norvo/.kxstaging");
        if (row.served.empty()) {
            m_server.SetResponse("/hashes.txt", 404, "", "text/plain");
        } else {
            m_server.SetResponse("/hashes.txt", 200, row.served, "text/plain");
        }
        m_server.SetResponse(
            "/script.txt", 200,
            SignWithDevelopmentKey(
                ScriptFor("/nvinstaller.exe", package,
                          MD5(package.data(), package.size()).hex_digest()) +
                "BlockHashes=hashes.txt\r\nBlockHashesSha256=" + Sha256Hex(row.named) + "\r\n"));
        WriteSettings(m_server.BaseUrl() + "/script.txt");
        RecordingListener listener;
        const std::unique_ptr<Updater> updater = StartUpdater(listener);
        ASSERT_TRUE(
            platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 60000));
        EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.finished);
        EXPECT_EQ(row.checksBlocks, updater->checksBlocks());
        EXPECT_TRUE(ReadFileBytes(m_dir.path() + kStagedInstaller) == package);
    }
}

TEST_F(UpdaterTest, AnInstallerThatCannotBeWrittenIsReportedAsAFailedInstall) {
    const std::string package(2000000, 'q');
    ServePackage(package);
    // A folder where the data file goes: it cannot be created. The staging folder is private,
    // so it is kept as it is.
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo/.kxstaging");
    std::filesystem::permissions(m_dir.path() + "/Games/Norvo/.kxstaging",
                                 std::filesystem::perms::owner_all);
    std::filesystem::create_directories(m_dir.path() + kStagedInstaller + ".nvdt");

    RecordingListener listener;
    const std::unique_ptr<Updater> updater = StartUpdater(listener);
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 60000));
    // The engine's "data file cannot be created"; not the (1, 5) that would earn a second try
    // under another temporary name.
    EXPECT_EQ((std::pair<int32_t, int32_t>{3, 6}), listener.finished);
    EXPECT_EQ(u"安装失败", listener.message);
    EXPECT_EQ(1, listener.finishedCalls);
    EXPECT_TRUE(m_server.RequestsFor("/nvinstaller.exe").empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + kStagedInstaller));
}

TEST_F(UpdaterTest, AFailingScriptServerIsReportedAndNothingIsDownloaded) {
    FaultSpec broken;
    broken.status = 500;
    m_server.AddFault("/script.txt", broken, -1);
    // An IPv4 literal: no name resolution of its own, a short run of retries.
    WriteSettings(m_server.BaseUrl() + "/script.txt");
    RecordingListener listener;
    const std::unique_ptr<Updater> updater = StartUpdater(listener);
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.infoCalls > 0; }, 90000));
    EXPECT_NE(0, listener.info.first);
    EXPECT_EQ(0, listener.finishedCalls);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + kStagedInstaller));
}

// A script the checks refuse is a failed fetch: the next script URL is tried, the
// same one is not asked again, and with none left the listener hears the refusal.
TEST_F(UpdaterTest, ARefusedScriptFallsBackToTheNextUrlAndNothingItNamesIsFetched) {
    const std::string package(1500000, 'r');
    const std::string md5 = MD5(package.data(), package.size()).hex_digest();
    const std::string evil(1000, 'e');
    const std::string evilMd5 = MD5(evil.data(), evil.size()).hex_digest();
    m_server.AddFile("/nvinstaller.exe", package);
    m_server.AddFile("/evil.exe", evil);
    const std::string good = SignWithDevelopmentKey(ScriptFor("/nvinstaller.exe", package, md5));
    ASSERT_FALSE(good.empty());
    // On its way, Url and Md5 replaced; still a valid INI text with the signature line.
    const std::string signatureLine = good.substr(good.rfind("Signature="));
    const std::string tampered = ScriptFor("/evil.exe", evil, evilMd5) + signatureLine;
    m_server.SetResponse("/good.txt", 200, good);
    m_server.SetResponse("/tampered.txt", 200, tampered);
    m_server.SetResponse("/unsigned.txt", 200, ScriptFor("/evil.exe", evil, evilMd5));
    // Signed, with a path for a version: refused before the version reaches a file name.
    std::string pathVersion = ScriptFor("/nvinstaller.exe", package, md5);
    pathVersion.replace(pathVersion.find("Version=2.1.600"), 15, "Version=2.1.600/../../x");
    m_server.SetResponse("/path-version.txt", 200, SignWithDevelopmentKey(pathVersion));
    // Signed, but padded past the 64 KiB a script may have: refused before it is all in.
    m_server.SetResponse("/oversized.txt", 200, std::string(70000, ';') + "\r\n" + good);
    // Signed, but not to be taken: expired, for another channel, without the signed values a
    // build with a key wants, or older than a version taken before (the first row takes
    // 2.1.600).
    const std::string body = ScriptFor("/nvinstaller.exe", package, md5);
    const int64_t now = std::time(nullptr);
    m_server.SetResponse("/expired.txt", 200,
                         SignExactlyWithDevelopmentKey(body + "Expires=" + FormatUtcTime(now - 60) +
                                                       "\r\nChannel=release\r\n"));
    m_server.SetResponse("/test-channel.txt", 200,
                         SignWithDevelopmentKey(body + "Channel=test\r\n"));
    m_server.SetResponse("/no-expiry.txt", 200,
                         SignExactlyWithDevelopmentKey(body + "Channel=release\r\n"));
    std::string noSha256 = body;
    noSha256.erase(noSha256.find("Sha256="), noSha256.find("Version=") - noSha256.find("Sha256="));
    m_server.SetResponse("/no-sha256.txt", 200, SignWithDevelopmentKey(noSha256));
    std::string older = body;
    older.replace(older.find("Version=2.1.600"), 15, "Version=2.1.599");
    m_server.SetResponse("/older.txt", 200, SignWithDevelopmentKey(older));
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");

    struct Row {
        const char* name;
        std::vector<std::string> paths;
        std::pair<int32_t, int32_t> info;  // what the listener hears of the script
        bool downloaded;
    } rows[] = {
        {"tampered, then signed", {"/tampered.txt", "/good.txt"}, {0, 0}, true},
        {"unsigned, then signed", {"/unsigned.txt", "/good.txt"}, {0, 0}, true},
        {"oversized, then signed", {"/oversized.txt", "/good.txt"}, {0, 0}, true},
        {"oversized only", {"/oversized.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"a path in Version", {"/path-version.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"tampered only", {"/tampered.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"unsigned, then tampered",
         {"/unsigned.txt", "/tampered.txt"},
         {kHttpErrUser, kHttpCodeBodyRefused},
         false},
        {"another channel's, then signed", {"/test-channel.txt", "/good.txt"}, {0, 0}, true},
        {"expired only", {"/expired.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"without Expires only", {"/no-expiry.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"without Sha256 only", {"/no-sha256.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
        {"an older version replayed", {"/older.txt"}, {kHttpErrUser, kHttpCodeBodyRefused}, false},
    };
    SpareDnsTable addresses;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_server.ClearRequests();
        std::filesystem::remove(m_dir.path() + kStagedInstaller);
        std::vector<std::u16string> urls;
        for (const std::string& path : row.paths) {
            urls.push_back(Utf8ToWide(m_server.BaseUrl() + path));
        }
        RecordingListener listener;
        Updater updater(u"C:\\Games\\Norvo", urls, &listener, addresses);
        ASSERT_EQ(0u, updater.CreateMessageWindow());
        updater.RequestScript();
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] { return row.downloaded ? listener.finishedCalls > 0 : listener.infoCalls > 0; },
            60000));
        EXPECT_EQ(row.info, listener.info);
        for (const std::string& path : row.paths) {
            EXPECT_EQ(1u, m_server.RequestsFor(path).size()) << path;
        }
        EXPECT_TRUE(m_server.RequestsFor("/evil.exe").empty());
        EXPECT_EQ(row.downloaded, std::filesystem::exists(m_dir.path() + kStagedInstaller));
        if (row.downloaded) {
            EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.finished);
            EXPECT_EQ(Utf8ToWide(md5), listener.md5);
        } else {
            EXPECT_EQ(0, listener.finishedCalls);
        }
    }
}

TEST_F(UpdaterTest, TheSettingsUrlReplacesTheBuiltInScriptUrlsAndTheirBackups) {
    struct Case {
        const char* settingsUrl;  // null: no settings file
        bool testBuild;
        std::vector<std::u16string> urls;
    };
    const Case cases[] = {
        {nullptr,
         false,
         {u"https://update.norvo.invalid/nvminiinstall.txt",
          u"http://update.norvo.invalid/nvminiinstall.txt",
          u"http://update2.norvo.invalid/nvminiinstall.txt"}},
        {nullptr, true, {u"https://update.norvo.invalid/test/nvinstall_public.txt"}},
        {"",
         false,
         {u"https://update.norvo.invalid/nvminiinstall.txt",
          u"http://update.norvo.invalid/nvminiinstall.txt",
          u"http://update2.norvo.invalid/nvminiinstall.txt"}},
        {"http://127.0.0.1:9/s.txt", true, {u"http://127.0.0.1:9/s.txt"}},
    };
    SpareDnsTable addresses;
    for (const Case& c : cases) {
        std::filesystem::remove(m_settings);
        if (c.settingsUrl) {
            WriteSettings(c.settingsUrl);
        }
        Updater updater(u"C:\\a", c.testBuild, nullptr, addresses);
        EXPECT_EQ(c.urls, updater.urls()) << (c.settingsUrl ? c.settingsUrl : "no file");
    }
}

// An update host on https beside the plain one, trusted through the test CA.
class HttpsUpdaterTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        ASSERT_TRUE(m_tls.Start());
        std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
        SetHttpCaBundle(TestHttpServer::CaFile());
    }
    void TearDown() override {
        SetHttpCaBundle("");
        m_tls.Stop();
        UpdaterTest::TearDown();
    }
    static std::string Script() {
        return SignWithDevelopmentKey("[Install]\r\nUrl=\r\nMd5=00\r\nSha256=" + Sha256Hex("") +
                                      "\r\nVersion=2.1.600\r\n");
    }

    TestHttpServer m_tls{TestHttpServer::Options{.tls = true}};
};

// The installer's script request on https redirected to plain http is refused: the plain
// server, which would answer a valid script, is never asked.
TEST_F(HttpsUpdaterTest, AnHttpsScriptRedirectedToHttpIsRefused) {
    m_server.SetResponse("/s.txt", 200, Script());
    m_tls.AddFault("/s.txt", FaultSpec{.status = 302, .location = m_server.BaseUrl() + "/s.txt"},
                   -1);
    RecordingListener listener;
    Updater updater(u"C:\\Games\\Norvo", {Utf8ToWide(m_tls.BaseUrl() + "/s.txt")}, &listener,
                    m_addresses);
    ASSERT_EQ(0u, updater.CreateMessageWindow());
    updater.RequestScript();
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.infoCalls > 0; }, 60000));
    EXPECT_EQ((std::pair<int32_t, int32_t>{kHttpErrUser, kHttpCodeInsecureRedirect}),
              listener.info);
    EXPECT_GE(m_tls.RequestsFor("/s.txt").size(), 1u);
    EXPECT_TRUE(m_server.RequestsFor("/s.txt").empty());
}

TEST_F(HttpsUpdaterTest, TheHttpsUrlIsAskedFirstWithTheOthersAsBackups) {
    TestHttpServer& tls = m_tls;
    const std::string script = Script();
    struct Case {
        const char* name;
        bool httpsFails;
        size_t plainRequests;
    };
    for (const Case& c :
         {Case{"the https host answers", false, 0}, Case{"the https host fails", true, 1}}) {
        SCOPED_TRACE(c.name);
        tls.ClearRequests();
        tls.ClearFaults();
        m_server.ClearRequests();
        tls.SetResponse("/s.txt", 200, script);
        m_server.SetResponse("/s.txt", 200, script);
        if (c.httpsFails) {
            FaultSpec broken;
            broken.status = 503;
            tls.AddFault("/s.txt", broken, -1);
        }
        RecordingListener listener;
        Updater updater(
            u"C:\\Games\\Norvo",
            {Utf8ToWide(tls.BaseUrl() + "/s.txt"), Utf8ToWide(m_server.BaseUrl() + "/s.txt"),
             Utf8ToWide(m_server.BaseUrl() + "/other.txt")},
            &listener, m_addresses);
        ASSERT_EQ(0u, updater.CreateMessageWindow());
        updater.RequestScript();
        ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.infoCalls > 0; }, 60000));
        EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.info);
        EXPECT_EQ(u"2.1.600", listener.version);
        EXPECT_GE(tls.RequestsFor("/s.txt").size(), 1u);
        EXPECT_EQ(c.plainRequests, m_server.RequestsFor("/s.txt").size());
        // Answered by the https host, or else by the first of the others.
        EXPECT_TRUE(m_server.RequestsFor("/other.txt").empty());
    }
}

// A page answering in place of the script, even one signed with the build's key, names none
// of the values a signed script must carry: refused, nothing downloaded.
TEST_F(UpdaterTest, ASignedReplyThatIsNotIniTextIsRefused) {
    // (An HTML page would be named a sign-in page of the network.)
    m_server.SetResponse("/script.txt", 200, SignExactlyWithDevelopmentKey("Service moved\n"),
                         "text/plain");
    WriteSettings(m_server.BaseUrl() + "/script.txt");
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
    RecordingListener listener;
    const std::unique_ptr<Updater> updater = StartUpdater(listener);
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return listener.infoCalls > 0; }, 30000));
    EXPECT_EQ((std::pair<int32_t, int32_t>{kHttpErrUser, kHttpCodeBodyRefused}), listener.info);
    EXPECT_EQ(u"", listener.version);
    EXPECT_EQ(0, listener.finishedCalls);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + kStagedInstaller));
}

TEST_F(UpdaterTest, NothingIsReportedAfterStop) {
    const std::string package(4000000, 'z');
    FaultSpec paced;
    paced.bytesPerSecond = 2000000;  // about two seconds for the whole package
    m_server.AddFault("/nvinstaller.exe", paced, -1);
    ServePackage(package);
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
    RecordingListener listener;
    const std::unique_ptr<Updater> updater = StartUpdater(listener);
    ASSERT_TRUE(platform::RunMessageLoopUntil(
        [&] { return listener.progressCalls > 0 || listener.finishedCalls > 0; }, 30000));
    ASSERT_EQ(0, listener.finishedCalls);
    updater->Stop();
    const int progressAtStop = listener.progressCalls;
    // Longer than the whole download would take: a completion or progress would be here.
    EXPECT_FALSE(platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 4000));
    EXPECT_EQ(progressAtStop, listener.progressCalls);
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + kStagedInstaller));
}

TEST_F(UpdaterTest, EachUpdaterRegistersItsOwnWindowClass) {
    SpareDnsTable addresses;
    Updater first(u"C:\\a", false, nullptr, addresses);
    Updater second(u"C:\\a", false, nullptr, addresses);
    ASSERT_EQ(0u, first.CreateMessageWindow());
    ASSERT_EQ(0u, second.CreateMessageWindow());
    EXPECT_NE(first.className(), second.className());
    EXPECT_EQ(0u, first.className().rfind(u"_UPDATE_MODULE_HELPER_WINDOW_NORVO", 0));
}

// Pausing stops every source and keeps the meta file; going on, by the same updater or by the
// next run's after the window closed while paused, fetches no byte again beyond the block
// each source had in flight. Nothing is reported while paused.
TEST_F(UpdaterTest, APausedDownloadGoesOnFromItsMetaFile) {
    // Three sources: the script's host and the two spare addresses a sentinel answer selects,
    // each a server on the same port.
    SpareDnsTable addresses;
    ASSERT_FALSE(addresses.sentinelLists().empty());
    const auto& [sentinel, spareList] = *addresses.sentinelLists().begin();
    ASSERT_TRUE(addresses.ApplyProbeAnswer(sentinel));
    std::vector<std::unique_ptr<TestHttpServer>> spares;
    std::vector<TestHttpServer*> servers{&m_server};
    std::vector<std::u16string> spareIps;
    SplitWide(spareList, spareIps, u";", false);
    for (const std::u16string& ip : spareIps) {
        TestHttpServer::Options options;
        options.address = WideToUtf8(ip);
        options.port = m_server.port();
        spares.push_back(std::make_unique<TestHttpServer>(options));
        ASSERT_TRUE(spares.back()->Start()) << options.address;
        servers.push_back(spares.back().get());
    }
    auto requests = [&] {
        size_t count = 0;
        for (TestHttpServer* server : servers) {
            count += server->RequestsFor("/nvinstaller.exe").size();
        }
        return count;
    };
    std::string package(12 * 1024 * 1024, 'x');
    for (size_t i = 0; i < package.size(); ++i) {
        package[i] = static_cast<char>(i * 29 % 253);
    }
    ServePackage(package);
    for (const auto& spare : spares) {
        spare->AddFile("/nvinstaller.exe", package);
    }
    const std::string installer = m_dir.path() + kStagedInstaller;
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
    struct Row {
        const char* name;
        bool closedWhilePaused;  // the updater stopped while paused, a new one goes on
    } rows[] = {{"the same updater resumes", false},
                {"closed while paused, the next run goes on", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(m_dir.path() + "/Games/Norvo/.kxstaging");
        for (TestHttpServer* server : servers) {
            server->ClearRequests();
            server->ClearFaults();
            // About four seconds with the three of them.
            FaultSpec paced;
            paced.bytesPerSecond = 1024 * 1024;
            server->AddFault("/nvinstaller.exe", paced, -1);
        }
        RecordingListener listener;
        auto updater = std::make_unique<Updater>(u"C:\\Games\\Norvo", false, &listener, addresses);
        ASSERT_EQ(0u, updater->CreateMessageWindow());
        updater->RequestScript();
        ASSERT_TRUE(platform::RunMessageLoopUntil(
            [&] { return listener.lastComplete >= 5 * 1024 * 1024 || listener.finishedCalls > 0; },
            60000));
        ASSERT_EQ(0, listener.finishedCalls) << "the download ended before it was paused";
        ASSERT_TRUE(updater->downloading());
        ASSERT_TRUE(updater->Pause());
        EXPECT_TRUE(updater->paused());
        EXPECT_FALSE(updater->downloading());
        EXPECT_FALSE(updater->Pause());
        EXPECT_TRUE(std::filesystem::exists(installer + ".nvdt"));
        EXPECT_TRUE(std::filesystem::exists(installer + ".nvdt.nvmt"));

        // Paused: no source asks for more, and the listener hears nothing.
        const size_t requestsAtPause = requests();
        const int progressAtPause = listener.progressCalls;
        EXPECT_FALSE(
            platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 2000));
        EXPECT_EQ(requestsAtPause, requests());
        EXPECT_EQ(progressAtPause, listener.progressCalls);

        if (row.closedWhilePaused) {
            updater->Stop();
            updater.reset();
            EXPECT_TRUE(std::filesystem::exists(installer + ".nvdt.nvmt"));
            updater = std::make_unique<Updater>(u"C:\\Games\\Norvo", false, &listener, addresses);
            ASSERT_EQ(0u, updater->CreateMessageWindow());
            updater->RequestScript();
        } else {
            ASSERT_TRUE(updater->Resume());
            EXPECT_FALSE(updater->Resume());
        }
        ASSERT_TRUE(
            platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 60000));
        EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.finished);
        EXPECT_EQ(1, listener.finishedCalls);
        EXPECT_TRUE(ReadFileBytes(installer) == package);
        std::vector<ServedSpan> served;
        for (TestHttpServer* server : servers) {
            const std::vector<ServedSpan> own = server->FileBytesServed("/nvinstaller.exe");
            served.insert(served.end(), own.begin(), own.end());
        }
        // One block in flight for each source at the pause, at most.
        EXPECT_LE(BytesServedTwice(served), static_cast<int64_t>(servers.size()) * kBlock);
        updater.reset();
    }
    for (auto& spare : spares) {
        spare->Stop();
    }
}

// Once the script gives the package's size, the install folder must have the room the install
// needs (InstallSpace.h) before anything is fetched; the download's data file that still
// meets a full disk ends the download with the same cause.
TEST_F(UpdaterTest, TheInstallFolderMustHaveRoomForThePackage) {
    const std::string package(3000000, 's');
    const uint64_t needed =
        install_space::RequiredFreeSpace(static_cast<int64_t>(package.size()), 0);
    const uint64_t unknownSize = install_space::RequiredFreeSpace(0, 0);
    struct Row {
        const char* name;
        bool sizeGiven;
        uint64_t free;
        bool fullDisk;  // a file system of 1 MiB under the staging folder
        std::pair<int32_t, int32_t> finished;
        // The staging folder holds the package's data file unreserved (sparse, as a file system
        // without reservations leaves it) and a resume state that claims none of it: the disk
        // fills while the bytes arrive.
        bool fillsWhileDownloading = false;
    } rows[] = {
        {"exactly enough", true, needed, false, {0, 0}},
        {"one byte short", true, needed - 1, false, {3, kTaskDiskFull}},
        // The engine then refuses a download of unknown size.
        {"size unknown: the room of before", false, unknownSize, false, {3, kTaskFileError}},
        {"size unknown, one byte short", false, unknownSize - 1, false, {3, kTaskDiskFull}},
        {"enough said, but the disk is full", true, needed, true, {3, kTaskDiskFull}},
        {"enough said, but the disk fills while it downloads",
         true,
         needed,
         true,
         {3, kTaskDiskFull},
         true},
    };
    const std::string staging = m_dir.path() + "/Games/Norvo/.kxstaging";
    std::filesystem::create_directories(m_dir.path() + "/Games/Norvo");
    m_server.AddFile("/nvinstaller.exe", package);
    const std::string md5 = MD5(package.data(), package.size()).hex_digest();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(staging);
        m_server.ClearRequests();
        std::string script = ScriptFor("/nvinstaller.exe", package, md5);
        if (!row.sizeGiven) {
            script.replace(script.find("Size="), script.find("\r\nMd5=") - script.find("Size="),
                           "Size=");
        }
        m_server.SetResponse("/script.txt", 200, SignWithDevelopmentKey(script));
        WriteSettings(m_server.BaseUrl() + "/script.txt");
        bool mounted = false;
        if (row.fullDisk) {
            std::filesystem::create_directories(staging);
            mounted = geteuid() == 0 &&
                      mount("kxtest", staging.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
            if (!mounted) {
                std::printf("row \"%s\" not run: no tmpfs mount without root\n", row.name);
                continue;
            }
        }
        if (row.fillsWhileDownloading) {
            const std::string data = m_dir.path() + kStagedInstaller + ".nvdt";
            std::ofstream(data, std::ios::binary).close();
            std::filesystem::resize_file(data, package.size());
            ResumeState state;
            state.size = static_cast<int64_t>(package.size());
            state.hash = Utf8ToWide(md5);
            state.gaps = {{0, state.size - 1}};
            CTaskMetaFile meta;
            meta.value() = EncodeResumeState(state);
            meta.SetPath(u"C:\\Games\\Norvo\\.kxstaging\\nvinstaller.exe.nvdt.nvmt");
            ASSERT_TRUE(meta.Save());
        }
        RecordingListener listener;
        Updater updater(u"C:\\Games\\Norvo", false, &listener, m_addresses);
        const uint64_t free = row.free;
        updater.SetFreeSpaceQuery([free](std::u16string_view) { return free; });
        ASSERT_EQ(0u, updater.CreateMessageWindow());
        updater.RequestScript();
        const bool ended =
            platform::RunMessageLoopUntil([&] { return listener.finishedCalls > 0; }, 30000);
        if (mounted) {
            umount2(staging.c_str(), MNT_DETACH);
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ((std::pair<int32_t, int32_t>{0, 0}), listener.info);
        EXPECT_EQ(row.finished, listener.finished);
        const bool refusedBeforeFetching = row.finished.second == kTaskDiskFull && !row.fullDisk;
        if (refusedBeforeFetching) {
            EXPECT_EQ(u"安装失败", listener.message);
            EXPECT_EQ(row.sizeGiven ? needed : unknownSize, updater.requiredSpace());
        }
        EXPECT_EQ(row.finished.first == 0 || row.fillsWhileDownloading,
                  !m_server.RequestsFor("/nvinstaller.exe").empty());
        EXPECT_EQ(row.finished.first == 0,
                  std::filesystem::exists(m_dir.path() + kStagedInstaller));
    }
}

}  // namespace
