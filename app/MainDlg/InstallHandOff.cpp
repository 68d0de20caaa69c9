// The install job's work around the platform installer: clearing an earlier installation,
// the launcher's files, its recorded location and its start.
#include <thread>

#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/InstallJob.h"
#include "app/MainDlg/InstallProgress.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/FileSystem.h"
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

std::u16string InstallJob::LauncherPath() const {
    return m_facts.report.installPath + u"\\" + kLauncherExe;
}

void InstallJob::WriteChannelFile() const {
    const InstallReportFacts& report = m_facts.report;
    if (report.channelCode == u"0") {
        return;
    }
    CreateDirByKx(report.installPath);
    if (!WriteFileBytes(report.installPath + u"\\tg.id", WideToUtf8(report.channelCode))) {
        LOG(LOG_ERROR, u"cannot write tg.id in %s", report.installPath);
    }
}

void InstallJob::WritePreferences() const {
    const std::u16string& installPath = m_facts.report.installPath;
    const std::u16string path = installPath + u"\\preference.ini";
    CreateDirByKx(installPath);
    if (m_facts.startWithOs) {
        platform::WriteProfileString(u"Config", u"StartupWithOS",
                                     *m_facts.startWithOs ? u"1" : u"0", path);
    }
    platform::WriteProfileString(u"Config", u"FromGameClientID",
                                 UIntToWide(static_cast<uint32_t>(m_facts.report.gameId)), path);
}

void InstallJob::EndProcessAndDelFile(const std::u16string& folder) {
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

void InstallJob::RegisterLauncher() const {
    const std::u16string launcher = LauncherPath();
    // Other programs read these values: they get the host path.
    std::string hostLauncher;
    if (!platform::ToHostPath(launcher, hostLauncher)) {
        LOG(LOG_ERROR, u"launcher %s has no host path: recorded as it is", launcher);
    }
    const std::u16string value = hostLauncher.empty() ? launcher : Utf8ToWide(hostLauncher);
    const auto writeKeys = [&](const std::u16string& file) {
        if (m_facts.testBuild) {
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
    if (m_facts.hidden && !GetRunValue(kRunValueName).empty()) {
        SetRunValue(u"\"" + launcher + u"\" --auto", kRunValueName);
    }
}

void InstallJob::StartLauncher() {
    m_counter.finishing = true;
    LOG(LOG_INFO, u"progress_time:%d", m_counter.value.load());
    // A person who quit waits for the hand-off, not for the bar.
    while (m_counter.value.load() < install_progress::kCounterEnd && !m_stop && !QuitRequested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBarPollMs));
    }
    LOG(LOG_INFO, u"progress_time:%d", m_counter.value.load());
    if (m_stop) {
        return;
    }
    if (QuitRequested()) {
        LOG(LOG_INFO, u"the person quit during the install: the launcher is not started");
    } else if (m_facts.runLauncher) {
        const std::u16string launcher = LauncherPath();
        const uint32_t error = RunOwnProgram(
            launcher, platform::JoinWindowsCommandLine(
                          {launcher, u"-i", Int64ToWide(m_facts.report.gameId), u"-d"}));
        if (error != 0) {
            LOG(LOG_ERROR, u"launcher did not start error:%u", error);
            if (m_outcome == kExitNotFinished) {
                m_outcome = kExitLauncherNotStarted;
            }
        }
    }
    KeepOrDropPackage();
    DeleteFileRetry(m_facts.installerPath, 0);
    // Only once empty: a partial download of another version may still be resumed from it.
    uint32_t error = 0;
    if (!m_facts.stagingFolder.empty() &&
        !platform::RemoveDirectory(m_facts.stagingFolder, error)) {
        LOG(LOG_INFO, u"staging folder %s stays: error %u", m_facts.stagingFolder, error);
    }
}
