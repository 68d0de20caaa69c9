// The process-wide application context: the start-up options of the command line, the
// installer's own settings file, and the start and stop of the shared services in a fixed
// order. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/StartupOptions.h"
#include "commonlib/thread/Singleton.h"

class CMainDlg;

// The optional settings file next to the executable: its "Debug" section, and the
// "Download" section's speed cap.
struct InstallerSettings {
    int32_t logMode = 1;  // 0: no file log; 1: log folder deleted at the hand-off
    std::u16string bigServerUrl;
    std::u16string updateUrl;  // non-empty: the only update script URL
    // "MaxBytesPerSecond": the package download's cap, all of its sources together; 0: none.
    int64_t maxBytesPerSecond = 0;
    // "KeepPackage" of [Download]: "0" keeps no package for the next update (PackageSeeds.h).
    bool keepPackage = true;
    // "RetryMs" of [Debug]: how long the window waits before asking for the update script
    // again (timer 12); 0: its own period.
    uint32_t retryMs = 0;
};

// A missing file or key gives the defaults (bigServerUrl: the build's statistics URL); a cap
// or a period that is not a whole number is none, and so is a period over an hour. A file
// another user could have put there or changed (ReadTrustedFile of FileUtils.h) is ignored with
// a log line, as if it were missing.
InstallerSettings ReadInstallerSettings(std::u16string_view iniPath);

struct VersionTexts {
    std::u16string version;
    std::u16string product;
};

// The download log's version and product texts; a game id of 0 adds nothing.
VersionTexts BuildVersionTexts(int32_t gameId);

class MainApp : public CSingleton<MainApp> {
public:
    StartupOptions& options() { return m_options; }

    // Called by the entry after the single-instance check; always true.
    bool Startup(CMainDlg* mainWindow);
    // Called by the entry after the message loop; always true.
    bool Shutdown();

    // Completion of the spare lookup (a NetToolCallback), on the main thread.
    static void OnSpareDNSResult(int32_t code, uintptr_t context, const std::string& host,
                                 const std::string& ipList);

    CMainDlg* mainWindow() const { return m_mainWindow; }
    int32_t logMode() const { return m_logMode; }
    bool keepPackage() const { return m_keepPackage; }
    const std::u16string& updateUrl() const { return m_updateUrl; }
    const std::u16string& downloadLogUrl() const { return m_downloadLogUrl; }

private:
    friend class CSingleton<MainApp>;
    MainApp();

    // Opens this run's log (LogPath.h); why the folder beside the program was not used, if not.
    std::string OpenFileLog();
    void StartServices();
    void StopServices();

    CMainDlg* m_mainWindow = nullptr;
    StartupOptions m_options;
    std::u16string m_downloadLogUrl;
    std::u16string m_updateUrl;
    int32_t m_logMode = 0;
    bool m_keepPackage = true;
    bool m_servicesStarted = false;
};
