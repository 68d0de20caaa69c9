// A machine to install on, for the main window's tests on any window backend: temporary
// drives, home and XDG folders, the application services, an update host on 127.0.0.1 with
// the demo platform, and the main window itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/MainApp.h"
#include "app/MainDlg/MainDlg.h"
#include "app/StatisticsDrain.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tools/kxdevserver/DemoPackager.h"
#include "tools/kxdevserver/StatisticsReceiver.h"
#include "tools/testserver/TestHttpServer.h"

namespace maindlg_test {

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A platform installer that says when it runs and waits to be let go: it touches
// <marks>/installer-started, waits (at most a minute) for <marks>/release, then puts into
// <hostFolder> a launcher that touches <marks>/launched, and touches <marks>/installer-ended.
inline std::string HeldInstaller(const std::string& hostFolder, const std::string& marks) {
    return "#!/bin/sh\n"
           "marks='" +
           marks +
           "'\n"
           "dest='" +
           hostFolder +
           "'\n"
           "touch \"$marks/installer-started\"\n"
           "i=0\n"
           "while [ ! -e \"$marks/release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
           "mkdir -p \"$dest\"\n"
           "printf '#!/bin/sh\\ntouch \"%s/launched\"\\n' \"$marks\" > "
           "\"$dest/NorvoLauncher.exe\"\n"
           "chmod +x \"$dest/NorvoLauncher.exe\"\n"
           "touch \"$marks/installer-ended\"\n";
}

// Used as a second base of a test fixture, which calls PrepareMachine from SetUp and
// ReleaseMachine from TearDown.
class InstallMachine {
protected:
    void PrepareMachine() {
        m_root = m_dir.path();
        for (const char* sub : {"c", "d", "run"}) {
            std::filesystem::create_directories(m_root + "/" + sub);
        }
        // The demo installer maps drives itself, from the same variable.
        setenv("KX_DRIVES", ("C=" + m_root + "/c;D=" + m_root + "/d").c_str(), 1);
        setenv("HOME", (m_root + "/c/home").c_str(), 1);
        std::filesystem::create_directories(m_root + "/c/home/.config");
        std::filesystem::create_directories(m_root + "/c/home/.local/share");
        setenv("XDG_CONFIG_HOME", (m_root + "/c/home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/c/home/.local/share").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        platform::ReloadDriveRoots();
        MainApp::Instance().options() = StartupOptions{};
    }

    void ReleaseMachine() {
        m_dlg.reset();
        if (m_started) {
            MainApp::Instance().Shutdown();
            m_started = false;
        }
        if (m_server) {
            m_server->Stop();
        }
    }

    // Hidden mode into installPath; the services start with the first call of a test.
    void StartHiddenInstall(const std::u16string& installPath) {
        StartupOptions& options = MainApp::Instance().options();
        options.hidden = true;
        options.installPath = installPath;
        if (!m_started) {
            StartServices();
        }
    }

    // The services of the installer, as the entry starts them.
    void StartServices() {
        MainApp::Instance().Startup(nullptr);
        m_started = true;
        // Start-up sets the statistics URL from the settings; the tests' host replaces it.
        if (m_server) {
            BigDataLog::Instance().SetUrl(Utf8ToWide(m_server->BaseUrl() + "/stats"));
        }
    }

    // An update host serving the demo platform with a script signed by the development key;
    // md5 and sha256 replace the package's digests in the script ("" keeps them). Statistics posts
    // are accepted at /stats.
    void ServeDemo(const std::string& md5 = "", const std::string& version = "2.1.600",
                   const std::string& sha256 = "") {
        std::string error;
        ASSERT_TRUE(PackDemoInstaller(KX_DEMO_DIR, version, m_package, error)) << error;
        m_server = std::make_unique<TestHttpServer>();
        ASSERT_TRUE(m_server->Start());
        m_server->AddFile("/nvinstaller.exe", m_package);
        m_server->SetResponse(
            "/nvminiinstall.txt", 200,
            ScriptText(md5.empty() ? MD5(m_package.data(), m_package.size()).hex_digest() : md5,
                       sha256),
            "text/plain");
        m_server->SetResponse("/stats", 200, "{\"code\":0}\n", "application/json");
        BigDataLog::Instance().SetUrl(Utf8ToWide(m_server->BaseUrl() + "/stats"));
    }

    // The update host serves `installer` as the platform installer instead of the demo one.
    void ServeInstaller(std::string installer) {
        m_package = std::move(installer);
        m_server->AddFile("/nvinstaller.exe", m_package);
        SetScriptMd5(MD5(m_package.data(), m_package.size()).hex_digest());
    }

    void SetScriptMd5(const std::string& md5) {
        m_server->SetResponse("/nvminiinstall.txt", 200, ScriptText(md5), "text/plain");
    }

    // sha256 empty: the package's own.
    std::string ScriptText(const std::string& md5, const std::string& sha256 = "") const {
        return SignWithDevelopmentKey(
            "[Install]\r\nUrl=" + m_server->BaseUrl() +
            "/nvinstaller.exe\r\nSize=" + std::to_string(m_package.size()) + "\r\nMd5=" + md5 +
            "\r\nSha256=" + (sha256.empty() ? Sha256Hex(m_package) : sha256) +
            "\r\nVersion=2.1.600\r\n");
    }

    MainDlgSettings Settings() {
        MainDlgSettings settings;
        if (m_server) {
            settings.scriptUrls = {Utf8ToWide(m_server->BaseUrl() + "/nvminiinstall.txt")};
        } else {
            // Nothing listens there: every request fails at once.
            settings.scriptUrls = {u"http://127.0.0.1:9/nvminiinstall.txt"};
        }
        settings.counterMs = 10;
        settings.openUrl = [](std::u16string_view) { return false; };
        return settings;
    }

    CMainDlg& CreateOn(ui::IWindowBackend& backend, MainDlgSettings settings) {
        m_dlg = std::make_unique<CMainDlg>(backend, std::move(settings));
        std::string error;
        EXPECT_TRUE(m_dlg->Create(error)) << error;
        return *m_dlg;
    }

    // Runs the loop until the main window has closed; then takes the quit it posted, whose
    // code is the window's exit code.
    bool RunUntilClosed(int64_t timeoutMs = 60000) {
        if (!platform::RunMessageLoopUntil([&] { return m_dlg->window().IsClosed(); }, timeoutMs)) {
            return false;
        }
        m_exitCode = platform::RunMessageLoop();
        EXPECT_EQ(m_dlg->exitCode(), m_exitCode);
        return true;
    }

    // The statistics records the host received, once everything queued went out.
    std::vector<StatisticsRecord> ReceivedStatistics() {
        EXPECT_TRUE(DrainStatistics(10000));
        StatisticsDecipher decipher(kx::build::Keys::StatisticsKey);
        std::vector<StatisticsRecord> all;
        for (const RecordedRequest& request : m_server->RequestsFor("/stats")) {
            std::string error;
            std::vector<StatisticsRecord> records;
            EXPECT_TRUE(ReadStatisticsPost(request.body, decipher, records, error)) << error;
            all.insert(all.end(), records.begin(), records.end());
        }
        return all;
    }

    // Host path of a folder on drive C:.
    std::string C(const std::string& relative) const { return m_root + "/c/" + relative; }

    TempDir m_dir;
    std::string m_root;
    std::unique_ptr<CMainDlg> m_dlg;
    std::unique_ptr<TestHttpServer> m_server;
    std::string m_package;
    bool m_started = false;
    int m_exitCode = -1;  // what the last RunUntilClosed's loop ended with
};

}  // namespace maindlg_test
