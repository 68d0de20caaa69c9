// CMainDlg: the installer's main window and the conductor of one install. It decides at start
// whether to show itself, lets the person accept the agreement and pick a folder, runs the
// update module, shows the progress, verifies the download on a worker thread, hands off to
// the platform installer, sets the launcher up and closes the application.
//
// Threads: everything runs on the main thread except the install job (InstallJob.h: the MD5
// of the installer, then the hand-off), which works on a copy of the install's facts and posts
// its results to this window. A quit asks the job to stop; once the platform installer runs,
// the window waits for the job to finish the hand-off and says so. The destructor stops and
// joins the job.
//
// The code is split by concern over the MainDlg*.cpp files of this folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BuildSettings.h"
#include "app/ExitCode.h"
#include "app/MainDlg/DownloadPace.h"
#include "app/MainDlg/InstallJob.h"
#include "app/MsgBoxDlg.h"
#include "app/Updater/GameEventListener.h"
#include "commonlib/core/ProtoValue.h"
#include "ui/Window.h"

class CHttpCommand;
class Updater;

// What the window takes from the build and the machine. The defaults are the production
// values; tests shorten the timers and pick the script URLs and the disk-space query.
struct MainDlgSettings {
    std::u16string channelCode = kx::build::Resources::ChannelCodeW;  // "0": none
    std::u16string gameIdText = kx::build::Resources::GameIdW;        // "-1": test build
    // Empty: the update module's own choice (settings file, test URL, update hosts).
    std::vector<std::u16string> scriptUrls;
    std::u16string agreementUrl = kx::build::Urls::AgreementUrlW;
    uint32_t versionCheckMs = 3000;   // timer 19
    uint32_t retryMs = 5000;          // timer 12
    uint32_t counterMs = 100;         // timer 11
    uint32_t verifyRefreshMs = 100;   // timer 16
    uint32_t progressRefreshMs = 20;  // toolkit timer 1 on the bar
    // Bytes free for the caller on the drive of a path.
    std::function<uint64_t(std::u16string_view)> freeSpace;
    // Opens a web page for the person; false when it cannot.
    std::function<bool(std::u16string_view)> openUrl;
};

class CMainDlg : public IGameEventListener {
public:
    // Window timers (timer 1 is the toolkit timer on the progress control).
    static constexpr uintptr_t kProgressTimer = 1;
    static constexpr platform::UINT_PTR kCounterTimer = 11;
    static constexpr platform::UINT_PTR kRetryTimer = 12;
    static constexpr platform::UINT_PTR kVerifyTimer = 16;
    static constexpr platform::UINT_PTR kVersionTimer = 19;
    // Posted by the install job: the installer file is missing or damaged.
    static constexpr platform::UINT kFileDamagedMessage = InstallJob::kFileDamagedMessage;
    // The connection-error box, shown once the update module's callback has returned.
    static constexpr platform::UINT kConnectionErrorMessage = platform::WM_USER + 101;
    // The no-space box, shown once the update module's callback has returned.
    static constexpr platform::UINT kNoRoomMessage = platform::WM_USER + 103;
    // What a box of the connection-failure path ends with when a progress report overtakes it.
    static constexpr int kBoxOvertaken = 3;

    // Reads the build's game id and the command line's options (MainApp) at once.
    CMainDlg(ui::IWindowBackend& backend, MainDlgSettings settings = {});
    ~CMainDlg() override;
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    static std::u16string GetWindowClassName() { return u"InstallPackages"; }
    static std::u16string GetSkinFolder() { return u"no use"; }
    static std::u16string GetSkinFile() { return u"InstallPackages.xml"; }

    // Builds the window (hidden), centres it and makes the start decision (InitWindow).
    // False with a readable error when the skin cannot be loaded.
    bool Create(std::string& error);
    // The retry timer's period (MainDlgSettings::retryMs), before Create.
    void SetRetryMs(uint32_t ms) { m_settings.retryMs = ms; }
    // Any thread: posts the close request with result.
    void Close(int result) { m_window.Close(result); }
    // The code the message loop ends with once the window has closed (ExitCode.h): the cause of
    // the last failure, kExitDone after a finished install or a current launcher started.
    int exitCode() const { return m_exitCode; }

    ui::CWindow& window() { return m_window; }
    int32_t gameId() const { return m_gameId; }
    bool testBuild() const { return m_testBuild; }
    const std::u16string& installPath() const { return m_installPath; }
    const std::u16string& installDir() const { return m_installDir; }
    const std::u16string& launcherExe() const { return m_launcherExe; }
    bool launcherInstalled() const { return m_launcherInstalled; }
    const std::u16string& installerPath() const { return m_installerPath; }
    int32_t fakeProgress() const { return m_counter.value.load(); }

    // IGameEventListener (main thread).
    void OnUpdateInfo(int32_t result, int32_t detail, const std::u16string& version,
                      const std::u16string& md5) override;
    void OnDownloadProgress(int64_t total, int64_t complete, uint32_t speed,
                            int32_t reserved) override;
    void OnDownloadFinished(int32_t result, int32_t detail, const std::u16string& message) override;

    // (Re)starts the update module for installDir.
    void StartUpdate();
    // Recomputes and draws the bar and the bubble.
    void RefreshProgress();
    // A modal box owned by this window: 1 OK, 2 cancel or close.
    int ShowMessageBox(const MessageBoxText& text, bool showCancel = false);
    // The same box (by default with only the OK button, from the message box's skin) for the
    // caller to run; null when the skin cannot be loaded.
    std::unique_ptr<CMsgBoxDlg> CreateMessageBox(
        const MessageBoxText& text, bool showCancel = false,
        const std::u16string& skinFile = CMsgBoxDlg::GetSkinFile());

    // Install folders (MainDlgFolders.cpp).
    bool FindInstalledLauncher();
    std::u16string ChooseDefaultFolder();
    std::u16string FirstDefaultDriveFolder();
    std::u16string FolderForHiddenMode(const std::u16string& name);
    void CheckFolder();

    // Starts the install job: verification, then the hand-off.
    bool CalcMd5();

private:
    // MainDlg.cpp: the window's life.
    void InitWindow();
    bool HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void Notify(const ui::Notification& notification);
    bool OnCloseRequest();
    void OnFinalMessage();
    void OnTimer(platform::UINT_PTR id);
    ui::CControl* Control(std::u16string_view name) const;
    void StartTimer(platform::UINT_PTR id, uint32_t elapseMs);
    void StopTimer(platform::UINT_PTR id);

    // MainDlgStartPage.cpp: the start page's controls.
    void OnInstallClick();
    void OnCustomClick();
    void OnSelectClick();
    void OnCloseClick();
    void OnFolderTyped();
    void ResizeBy(int heightDelta);
    // Opens the custom panel; fillDefault replaces the folder in it with the default choice.
    void OpenCustomPanel(bool fillDefault);
    // From the progress page back to the start page with the folder in the open panel and its
    // check, for the person to choose another one.
    void ReturnToFolderChoice();
    void StartDecisionForInstalledLauncher();

    // MainDlgVersionCheck.cpp.
    void StartVersionCheck();
    static void OnVersionCallback(void* userData, const std::string& body, int32_t kind,
                                  int32_t code);
    void OnVersionReply(const std::string& body, int32_t kind, int32_t code);
    void OnVersionTimeout();
    std::u16string InstalledVersion() const;
    void RunInstalledLauncherOrShow();

    // MainDlgFolders.cpp.
    bool IsUsableFolder(const std::u16string& folder) const;
    bool IsRefusedFolder(const std::u16string& folder) const;
    uint64_t FreeSpace(std::u16string_view path) const;
    // The free space the folder needs: 400 MiB until the package's size is known, then what
    // the install of that package writes there (InstallSpace.h).
    uint64_t RequiredFreeSpace(const std::u16string& folder) const;
    std::u16string ChooseHiddenModeFolder();
    bool ReadLocationFile(int csidl, const std::u16string& subFolder);
    bool ReadLauncherRegistry(bool machine);

    // MainDlgUpdate.cpp: retries and failures.
    void OnConnectionFailure(int32_t result, int32_t detail, int cause);
    void ShowConnectionErrorBox(int32_t result, int32_t detail);
    // The box's text: no connection, and the causes the network is known to put in the way.
    std::u16string ConnectionFailureText() const;
    // Asks the person for the login of proxy ("host:port"), which asked for one: OK once a
    // user name was typed (kept by ProxyLogins), else what closed the box.
    int AskProxyLogin(const std::string& proxy, const std::u16string& code);
    // Runs a box of the connection-failure path: a progress report ends it with kBoxOvertaken.
    int RunErrorBox(CMsgBoxDlg& box);
    void OnRetryTimer();
    void OnFileDamaged();
    // The install folder has no room for the package (found before the download or by the
    // download's data file): hidden mode moves on to its next folder, the window says so and
    // goes back to the folder choice.
    void OnNoRoomForPackage();
    void ShowNoRoomBox();

    // MainDlgProgress.cpp.
    void OnCounterTimer();
    void OnPauseClick();
    // The speed and time left, or the pause, with the pause button to match; both hidden
    // while no download runs or is paused.
    void ShowDownloadPace();

    // MainDlgInstall.cpp.
    bool ShouldClearEarlierInstall() const;
    InstallFacts JobFacts() const;
    InstallReportFacts ReportFacts() const;
    void OnInstallPhase();
    // A quit while the job finishes the hand-off: keep the window, say why.
    void ShowFinishingNotice();
    void SendInstallOutcomeEvent(bool success) const;

    ui::CWindow m_window;
    MainDlgSettings m_settings;
    std::vector<std::u16string> m_scriptUrls;

    // Install state. Fixed once the install starts; the install job gets a copy then.
    std::u16string m_installPath;
    std::u16string m_installDir;
    std::u16string m_launcherExe;
    std::u16string m_launcherFolder;  // where the installed launcher was found
    int32_t m_gameId = 0;
    bool m_testBuild = false;
    bool m_hidden = false;
    bool m_sideBySide = false;
    bool m_runLauncher = true;
    bool m_launcherInstalled = false;
    std::u16string m_installerPath;
    std::u16string m_expectedMd5;
    std::u16string m_expectedSha256;    // empty: the script named none
    std::optional<bool> m_startWithOs;  // "opt_auto" when the skin has it
    uint32_t m_startTick = 0;
    int m_exitCode = kExitNotFinished;

    // Progress. The install counter is shared with the install job, which waits for it.
    int64_t m_total = 0;
    int64_t m_complete = 0;
    uint32_t m_speed = 0;
    download_pace::SpeedEstimate m_pace;
    // The package's size once the script is in; 0 before.
    int64_t m_packageSize = 0;
    // Hidden mode's folders found without room for the package.
    std::vector<std::u16string> m_refusedFolders;
    // What the window lost in height for the progress page.
    int m_progressShrink = 0;
    InstallCounter m_counter;
    int32_t m_lastBarWidth = 0;
    bool m_verifying = false;

    CMsgBoxDlg* m_confirmBox = nullptr;
    CMsgBoxDlg* m_errorBox = nullptr;
    bool m_errorBoxAllowed = true;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<CHttpCommand> m_versionRequest;
    int32_t m_retryTicks = 0;

    // Last: destroyed first, so the job never outlives what it posts to or counts with.
    std::unique_ptr<InstallJob> m_job;
};
