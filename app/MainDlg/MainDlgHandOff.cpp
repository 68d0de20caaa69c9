// The hand-off on the verification thread: clear an earlier installation, run the platform
// installer, write the launcher's files, record its location, start it and close.
#include <fstream>
#include <thread>

#include "app/MainApp.h"
#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/InstallProgress.h"
#include "app/MainDlg/MainDlg.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/WindowsCommandLine.h"

using namespace install_folders;

namespace {

// A process that survives this many terminations in a row is left alone: the old files are
// deleted around it as far as possible.
constexpr int kMaxTerminations = 20;
constexpr int kProcessEndWaitMs = 100;
// A killed process ends as soon as it is scheduled; this only bounds a stuck one.
constexpr int kKilledProcessEndWaitMs = 5000;
constexpr int kBarPollMs = 20;
constexpr char16_t kEarlierFolders[][8] = {u"\\bin\\", u"\\patch\\"};
constexpr const char16_t* kEarlierFiles[] = {
    u"NorvoLauncher.exe", u"lmupdate.ini",    u"uninst.exe", u"Launcher.ini", u"tg.id",
    u"preference.ini",    u"GameSettings.ini"};

}  // namespace

std::u16string CMainDlg::LauncherPath() const {
    return m_installPath + u"\\" + kLauncherExe;
}

bool CMainDlg::ShouldClearEarlierInstall() const {
    // Only the folder the launcher was found in holds an earlier installation; a folder the
    // person chose elsewhere keeps its files, and a drive root is never swept.
    return m_launcherInstalled && SameFolder(m_launcherFolder, m_installPath) &&
           !FolderPart(m_installPath).empty();
}

void CMainDlg::StartInstallExe() {
    LOG(LOG_INFO, u"StartInstallExe begin");
    StopTimer(kVerifyTimer);
    SendInstallStartEvent();
    StartTimer(kCounterTimer, m_settings.counterMs);
    if (ShouldClearEarlierInstall()) {
        EndProcessAndDelFile(m_installPath);
    }

    // Every argument quoted as needed: a folder name cannot add or change options.
    const std::u16string commandLine = platform::JoinWindowsCommandLine(
        {m_installerPath, u"/S", u"/unpack=" + m_installPath, u"/launch=off"});
    LOG(LOG_INFO, u"run installer: %s", commandLine);
    ProcessInfo installer;
    const uint32_t error = RunProgram(m_installerPath, commandLine, &installer);
    if (error != 0) {
        LOG(LOG_ERROR, u"installer did not start error:%u", error);
    } else if (!WaitWhileRunning(installer.processId)) {
        return;
    }
    if (m_stop) {
        return;
    }
    WriteChannelFile();
    WritePreferences();
    SendInstallOutcomeEvent(true);
    RegisterLauncher();
    StartLauncher();
    if (m_stop) {
        return;
    }
    const std::u16string exeDir = GetExeDir();
    if (MainApp::Instance().logMode() == 1 && !exeDir.empty()) {
        FileLogger::Instance().Close();
        DeleteDir(exeDir + u"\\MiniLog\\");
    }
    Close(1);
}

void CMainDlg::WriteChannelFile() const {
    if (m_settings.channelCode == u"0") {
        return;
    }
    CreateDirByKx(m_installPath);
    std::string host;
    if (!platform::ToHostPath(m_installPath + u"\\tg.id", host)) {
        return;
    }
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    if (!file) {
        LOG(LOG_ERROR, u"cannot write tg.id in %s", m_installPath);
        return;
    }
    file << WideToUtf8(m_settings.channelCode);
}

void CMainDlg::WritePreferences() const {
    const std::u16string path = m_installPath + u"\\preference.ini";
    CreateDirByKx(m_installPath);
    if (m_startWithOs) {
        platform::WriteProfileString(u"Config", u"StartupWithOS", *m_startWithOs ? u"1" : u"0",
                                     path);
    }
    platform::WriteProfileString(u"Config", u"FromGameClientID",
                                 UIntToWide(static_cast<uint32_t>(m_gameId)), path);
}

void CMainDlg::EndProcessAndDelFile(const std::u16string& folder) {
    LOG(LOG_INFO, u"EndProcessAndDelFile, path:%s", folder);
    EnableDebugPrivilege();
    for (int round = 0;; ++round) {
        const uint32_t pid = FindProcessInFolder(folder);
        if (pid == 0) {
            break;
        }
        if (round == kMaxTerminations) {
            LOG(LOG_ERROR, u"process %u in %s survives termination; left running", pid, folder);
            break;
        }
        if (WaitForProgram(pid, kProcessEndWaitMs)) {
            continue;
        }
        if (!TerminateProgram(pid)) {
            break;
        }
        LOG(LOG_INFO, u"TerminateProcess, pid:%u", pid);
        // A killed process leaves the folder's process list (its program mapping goes)
        // before it has ended: wait for the end, so nothing of it outlives the clearing.
        WaitForProgram(pid, kKilledProcessEndWaitMs);
    }
    for (const char16_t* sub : kEarlierFolders) {
        DeleteDir(folder + sub);
    }
    for (const char16_t* name : kEarlierFiles) {
        DeleteFileRetry(folder + u"\\" + name, 0);
    }
    LOG(LOG_INFO, u"EndProcessAndDelFile end");
}

void CMainDlg::RegisterLauncher() {
    const std::u16string launcher = LauncherPath();
    // Other programs read these values: they get the host path.
    std::string hostLauncher;
    const std::u16string value =
        platform::ToHostPath(launcher, hostLauncher) ? Utf8ToWide(hostLauncher) : launcher;
    const auto writeKeys = [&](const std::u16string& file) {
        if (m_testBuild) {
            platform::WriteProfileString(kLocationSection, u"TestInstallPath", value, file);
            return;
        }
        platform::WriteProfileString(kLocationSection, u"InstallPath", value, file);
        platform::WriteProfileString(kLocationSection, u"SouiInstallPath", value, file);
    };
    const std::u16string appData = GetSpecialFolder(CSIDL_COMMON_APPDATA);
    if (!appData.empty()) {
        const std::u16string file = appData + u"\\" + kLocationFile;
        CreateUnicodeTextFile(file);
        writeKeys(file);
    }
    const std::u16string documents = GetSpecialFolder(CSIDL_COMMON_DOCUMENTS);
    if (!documents.empty()) {
        const std::u16string folder = documents + u"\\" + kLocationFolder;
        CreateDirByKx(folder);
        const std::u16string file = folder + u"\\" + kLocationFile;
        CreateUnicodeTextFile(file);
        writeKeys(file);
    }
    if (m_hidden && !GetRunValue(kRunValueName).empty()) {
        SetRunValue(u"\"" + launcher + u"\" --auto", kRunValueName);
    }
}

void CMainDlg::StartLauncher() {
    m_finishing = true;
    LOG(LOG_INFO, u"progress_time:%d", m_fakeProgress.load());
    while (m_fakeProgress.load() < install_progress::kCounterEnd && !m_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBarPollMs));
    }
    LOG(LOG_INFO, u"progress_time:%d", m_fakeProgress.load());
    if (m_stop) {
        return;
    }
    if (m_runLauncher) {
        const std::u16string launcher = LauncherPath();
        const uint32_t error = RunProgram(
            launcher,
            platform::JoinWindowsCommandLine({launcher, u"-i", Int64ToWide(m_gameId), u"-d"}));
        if (error != 0) {
            LOG(LOG_ERROR, u"launcher did not start error:%u", error);
        }
    }
    DeleteFileRetry(m_installerPath, 0);
}
