// The installer as a person's script runs it: mini_downloader -h -p <folder>, a copy of the
// built program with its settings file, against kxdevserver serving the demo platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/ExitCode.h"
#include "commonlib/util/UtcTime.h"
#include "tests/e2e/DevServerHost.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/kxdevserver/DemoPackager.h"
#include "tools/kxpublish/UpdateScriptText.h"

namespace {

// The text of a UTF-16LE file with its byte order mark, as UTF-8 (ASCII content only).
std::string AsciiOfUtf16(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += bytes[i];
    }
    return text;
}

class HiddenInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_dir.path();
        for (const char* sub : {"Installer", "run", "home/.config", "home/.local/share"}) {
            std::filesystem::create_directories(m_root + "/" + sub);
        }
        m_exe = m_root + "/Installer/mini_downloader";
        std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), m_exe);
        m_env = {"XDG_RUNTIME_DIR=" + m_root + "/run",
                 "XDG_CONFIG_HOME=" + m_root + "/home/.config",
                 "XDG_DATA_HOME=" + m_root + "/home/.local/share",
                 "HOME=" + m_root + "/home",
                 "KX_DRIVES=C=" + m_root,
                 "XDG_DOCUMENTS_DIR=" + m_root + "/home/Documents"};
    }

    // Starts a kxdevserver on a free loopback port; returns its ready object.
    Json::Value StartHost(std::unique_ptr<BackgroundProcess>& host, const std::string& name,
                          std::vector<std::string> args) {
        return StartDevServer(host, m_root, name, std::move(args));
    }

    void WriteSettings(const std::string& scriptBase, const std::string& statisticsBase) {
        std::ofstream(m_root + "/Installer/kxminiinstall.ini")
            << "[Debug]\r\nLog=1\r\nBigServerUrl=" << statisticsBase
            << "/\r\nUpdateURL=" << scriptBase << "/nvminiinstall.txt\r\n";
    }

    bool LockHeld() {
        const std::string lock = m_root + "/run/nvkx_install_20170309.lock";
        int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
        close(fd);
        return held;
    }

    // A kxdevserver serving the demo platform, named in the settings file beside the program
    // for the script and the statistics; its base URL.
    std::string ServeDemo(std::unique_ptr<BackgroundProcess>& host) {
        const Json::Value ready = StartHost(host, "host",
                                            {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600",
                                             "--sign-key", DevelopmentScriptKeyPath()});
        const std::string base = ready["http"][0].asString();
        if (!base.empty()) {
            WriteSettings(base, base);
        }
        return base;
    }

    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

    TempDir m_dir;
    std::string m_root;
    std::string m_exe;
    std::vector<std::string> m_env;
};

TEST_F(HiddenInstallTest, InstallsTheDemoPlatformStartsTheLauncherAndReports) {
    std::unique_ptr<BackgroundProcess> host;
    const Json::Value ready = StartHost(host, "host",
                                        {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600",
                                         "--sign-key", DevelopmentScriptKeyPath()});
    const std::string base = ready["http"][0].asString();
    // The made script names the SHA-256 as well and is signed.
    EXPECT_NE(std::string::npos, ready["script"].asString().find("\r\nSha256="));
    EXPECT_NE(std::string::npos, ready["script"].asString().find("\r\nSignature="));
    ASSERT_FALSE(base.empty());
    WriteSettings(base, base);

    BackgroundProcess installer({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, m_env);
    ASSERT_TRUE(installer.started());
    bool held = false;
    for (int i = 0; i < 500 && !(held = LockHeld()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    // A second installer while the first installs leaves at once.
    EXPECT_EQ(kExitAnotherInstance, RunAndCapture({m_exe, "-h"}, m_env, 5000).exitCode);
    EXPECT_EQ(0, installer.Wait(60000));

    const std::string folder = Path("Games/Norvo");
    EXPECT_TRUE(std::filesystem::exists(folder + "/NorvoLauncher.exe"));
    EXPECT_NE(std::string::npos, ReadFileBytes(folder + "/lmupdate.ini").find("Version=2.1.600"));
    EXPECT_EQ("18000020", ReadFileBytes(folder + "/tg.id"));
    EXPECT_NE(std::string::npos,
              AsciiOfUtf16(folder + "/preference.ini").find("FromGameClientID=23"));
    for (const std::string& ini : {Path("home/.local/share/NorvoLaucher.ini"),
                                   Path("home/Documents/NorvoLauncher/NorvoLaucher.ini")}) {
        EXPECT_NE(std::string::npos,
                  AsciiOfUtf16(ini).find("InstallPath=" + folder + "/NorvoLauncher.exe"))
            << ini;
    }
    // No Run value existed, so hidden mode writes none.
    EXPECT_FALSE(std::filesystem::exists(Path("home/.config/autostart/Norvo-Launcher.desktop")));
    EXPECT_FALSE(std::filesystem::exists(folder + "/.kxstaging/nvinstaller.exe"));
    EXPECT_FALSE(std::filesystem::exists(Path("Installer/MiniLog")));
    for (int i = 0; i < 500 && ReadFileBytes(folder + "/launched.txt").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ("-i\n23\n-d\n", ReadFileBytes(folder + "/launched.txt"));

    const std::vector<Json::Value> records = StatisticsRecords(Path("host.jsonl"));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("kx_install", records[0]["fields"]["event_id"].asString());
    EXPECT_EQ("1.0.2|mini_downloader|GameId:23", records[0]["fields"]["info_version"].asString());
    EXPECT_EQ("channel_id:18000020,channel_type:2,client_type:1,edition_type:",
              records[0]["fields"]["stats_col"].asString());
    const Json::Value& outcome = records[1]["fields"];
    EXPECT_EQ("c_downInstall_lumani_5.2", outcome["logname"].asString());
    EXPECT_EQ("installkx_state:1", outcome["count_dimension"].asString());
    EXPECT_EQ(0u, outcome["count_value"].asString().rfind("installkx_time:", 0));
    EXPECT_EQ("2", outcome["title"].asString());
    EXPECT_EQ("18000020", outcome["package_id"].asString());
    EXPECT_EQ("2.1.600", outcome["version"].asString());
}

TEST_F(HiddenInstallTest, AWrongMd5EndsWithTheFailureEventAndInstallsNothing) {
    std::unique_ptr<BackgroundProcess> packageHost;
    const Json::Value ready =
        StartHost(packageHost, "package", {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600"});
    const std::string packageBase = ready["http"][0].asString();
    ASSERT_FALSE(packageBase.empty());
    // A second host serves a script for the same package whose digest is wrong.
    const std::string script = Path("wrong-md5.txt");
    std::ofstream(script) << "[Install]\r\nUrl=" << packageBase
                          << "/nvinstaller.exe\r\nSize=" << ready["packageSize"].asInt64()
                          << "\r\nMd5=0123456789abcdef0123456789abcdef\r\nSha256="
                          << ready["packageSha256"].asString() << "\r\nVersion=2.1.600\r\nExpires="
                          << FormatUtcTime(std::time(nullptr) + 24 * 3600)
                          << "\r\nChannel=release\r\n";
    std::unique_ptr<BackgroundProcess> scriptHost;
    const std::string scriptBase =
        StartHost(scriptHost, "script",
                  {"--script", script, "--sign-key", DevelopmentScriptKeyPath()})["http"][0]
            .asString();
    ASSERT_FALSE(scriptBase.empty());
    WriteSettings(scriptBase, scriptBase);

    EXPECT_EQ(kExitFileDamaged,
              RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, m_env, 60000).exitCode);
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/NorvoLauncher.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/.kxstaging/nvinstaller.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/tg.id")));
    EXPECT_FALSE(std::filesystem::exists(Path("home/.local/share/NorvoLaucher.ini")));
    const std::vector<Json::Value> records = StatisticsRecords(Path("script.jsonl"));
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("installkx_state:0", records[0]["fields"]["count_dimension"].asString());
    EXPECT_EQ("", records[0]["fields"]["count_value"].asString());
}

TEST_F(HiddenInstallTest, TheSettingsBesideAProgramOffTheNamedDrivesAreRead) {
    // Only C: is named and the program lies outside it: its folder is on Z:, so its settings
    // file (UpdateURL, Log) is read and the script comes from the host it names.
    std::filesystem::create_directories(Path("c"));
    for (std::string& variable : m_env) {
        if (variable.rfind("KX_DRIVES=", 0) == 0) {
            variable = "KX_DRIVES=C=" + Path("c");
        }
    }
    std::unique_ptr<BackgroundProcess> host;
    ASSERT_FALSE(ServeDemo(host).empty());

    EXPECT_EQ(0, RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, m_env, 60000).exitCode);
    EXPECT_TRUE(std::filesystem::exists(Path("c/Games/Norvo/NorvoLauncher.exe")));
    EXPECT_EQ("18000020", ReadFileBytes(Path("c/Games/Norvo/tg.id")));
    // The statistics went to the BigServerUrl of that file (the built-in one is .invalid).
    const std::vector<Json::Value> records = StatisticsRecords(Path("host.jsonl"));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("installkx_state:1", records[1]["fields"]["count_dimension"].asString());
}

// The settings file's download cap reaches the engine: the package's download task runs
// under it, as its log line says.
TEST_F(HiddenInstallTest, TheSettingsFilesDownloadCapGovernsThePackageDownload) {
    std::unique_ptr<BackgroundProcess> host;
    ASSERT_FALSE(ServeDemo(host).empty());
    std::ofstream(Path("Installer/kxminiinstall.ini"), std::ios::app)
        << "[Download]\r\nMaxBytesPerSecond=8388608\r\n";

    std::vector<std::string> env = m_env;
    env.push_back("KX_TRACE=1");
    const ProcessOutput run = RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, env, 60000);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Path("Games/Norvo/NorvoLauncher.exe")));
    const size_t capped = run.err.find("下载限速 8388608 字节/秒");
    ASSERT_NE(std::string::npos, capped) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("nvinstaller.exe", capped)) << run.err;
}

// Someone on the network path answers the script request: the genuine signed script with Url
// and Md5 replaced by those of a working installer of their own. The script is still a valid
// INI text, but its signature no longer matches, so nothing is downloaded or run; each attempt
// is logged and reported as a failed install until hidden mode gives up, on a short retry
// period from the settings file.
TEST_F(HiddenInstallTest, ATamperedScriptInstallsNothingAndIsLoggedAndReported) {
    std::unique_ptr<BackgroundProcess> genuine;
    const Json::Value genuineReady =
        StartHost(genuine, "genuine",
                  {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600", "--sign-key",
                   DevelopmentScriptKeyPath()});
    const std::string signedScript = genuineReady["script"].asString();
    const size_t signature = signedScript.rfind("Signature=");
    ASSERT_NE(std::string::npos, signature);

    // The other party's host serves its own installer (it would install "6.6.6"); the script
    // request is answered with the tampered script.
    std::unique_ptr<BackgroundProcess> other;
    const Json::Value otherReady =
        StartHost(other, "other", {"--package-demo", KX_DEMO_DIR, "--version", "6.6.6"});
    const std::string otherBase = otherReady["http"][0].asString();
    ASSERT_FALSE(otherBase.empty());
    const std::string tampered = Path("tampered.txt");
    std::ofstream(tampered) << "[Install]\r\nUrl=" << otherBase
                            << "/nvinstaller.exe\r\nSize=" << otherReady["packageSize"].asInt64()
                            << "\r\nMd5=" << otherReady["packageMd5"].asString()
                            << "\r\nVersion=2.1.600\r\n"
                            << signedScript.substr(signature);
    std::unique_ptr<BackgroundProcess> onThePath;
    const std::string scriptBase =
        StartHost(onThePath, "path", {"--script", tampered})["http"][0].asString();
    ASSERT_FALSE(scriptBase.empty());
    WriteSettings(scriptBase, scriptBase);
    // Ten retries 100 ms apart, not 5 s: the [Debug] section is the file's last.
    std::ofstream(Path("Installer/kxminiinstall.ini"), std::ios::app) << "RetryMs=100\r\n";

    std::vector<std::string> env = m_env;
    env.push_back("KX_TRACE=1");
    const ProcessOutput run = RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, env, 180000);
    EXPECT_EQ(kExitNoScript, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("update script refused")) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/NorvoLauncher.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/.kxstaging/nvinstaller.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/lmupdate.ini")));
    EXPECT_FALSE(std::filesystem::exists(Path("home/.local/share/NorvoLaucher.ini")));
    const std::vector<Json::Value> records = StatisticsRecords(Path("path.jsonl"));
    ASSERT_GE(records.size(), 1u);
    for (const Json::Value& record : records) {
        EXPECT_EQ("installkx_state:0", record["fields"]["count_dimension"].asString());
    }
}

// A stick holding the program, its signed script and the package installs with no update host
// at all: the script beside the program is taken when the host does not answer, and the
// package beside it instead of a download.
TEST_F(HiddenInstallTest, TheScriptAndThePackageBesideTheProgramInstallWithoutTheNetwork) {
    std::string package;
    std::string error;
    ASSERT_TRUE(PackDemoInstaller(KX_DEMO_DIR, "2.1.600", package, error)) << error;
    // Nothing listens on port 9: neither the script nor the package can be fetched.
    const std::string nowhere = "http://127.0.0.1:9";
    std::ofstream(Path("Installer/nvminiinstall.txt"), std::ios::binary)
        << SignWithDevelopmentKey(BuildUpdateScript(DescribePackage(
               nowhere + "/nvinstaller.exe", package, "2.1.600", std::time(nullptr))));
    std::ofstream(Path("Installer/nvinstaller.exe"), std::ios::binary) << package;
    WriteSettings(nowhere, nowhere);

    const ProcessOutput run = RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, m_env, 120000);
    EXPECT_EQ(kExitDone, run.exitCode) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Path("Games/Norvo/NorvoLauncher.exe")));
    EXPECT_FALSE(std::filesystem::exists(Path("Games/Norvo/.kxstaging/nvinstaller.exe")));
    // The package beside the program is left as it was.
    EXPECT_TRUE(ReadFileBytes(Path("Installer/nvinstaller.exe")) == package);
}

// A package beside the program that is not the script's is ignored: the download goes on.
TEST_F(HiddenInstallTest, APackageBesideTheProgramThatIsNotTheScriptsIsIgnored) {
    std::unique_ptr<BackgroundProcess> host;
    const Json::Value ready = StartHost(host, "host",
                                        {"--package-demo", KX_DEMO_DIR, "--version", "2.1.600",
                                         "--sign-key", DevelopmentScriptKeyPath()});
    const std::string base = ready["http"][0].asString();
    ASSERT_FALSE(base.empty());
    WriteSettings(base, base);
    std::ofstream(Path("Installer/nvinstaller.exe"), std::ios::binary)
        << std::string(static_cast<size_t>(ready["packageSize"].asInt64()), 'x');

    EXPECT_EQ(kExitDone,
              RunAndCapture({m_exe, "-h", "-p", "C:\\Games\\Norvo"}, m_env, 60000).exitCode);
    // Installed from the host: the bytes beside the program are no installer at all.
    EXPECT_TRUE(std::filesystem::exists(Path("Games/Norvo/NorvoLauncher.exe")));
}

}  // namespace
