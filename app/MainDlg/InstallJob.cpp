#include "app/MainDlg/InstallJob.h"

#include <filesystem>
#include <fstream>

#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"
#include "platform/WindowsCommandLine.h"

namespace {

constexpr int kWaitStepMs = 100;

}  // namespace

InstallJob::InstallJob(InstallFacts facts, platform::HWND window, InstallCounter& counter)
    : m_facts(std::move(facts)), m_window(window), m_counter(counter) {}

InstallJob::~InstallJob() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void InstallJob::Start() {
    m_thread = std::thread(&InstallJob::Run, this);
}

bool InstallJob::Cancel() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quitRequested = true;
    return !m_committed;
}

bool InstallJob::QuitRequested() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_quitRequested;
}

bool InstallJob::BeginStep(Step step) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop || (m_quitRequested && !m_committed)) {
        LOG(LOG_INFO, u"install stopped before step %d", static_cast<int32_t>(step));
        return false;
    }
    if (step == Step::RunInstaller) {
        m_committed = true;
    }
    return true;
}

void InstallJob::Post(platform::UINT message, platform::WPARAM wParam) const {
    if (!platform::PostMessage(m_window, message, wParam, 0)) {
        LOG(LOG_ERROR, u"install job: post of %u failed:%u", message,
            platform::GetLastMessageLoopError());
    }
}

void InstallJob::Run() {
    std::string host;
    if (!Verified(host)) {
        m_finished = true;
        Post(kFileDamagedMessage);
        return;
    }
    // A download arrives without execute permission; only a verified one ever gets it.
    if (!BeginStep(Step::MakeExecutable)) {
        m_finished = true;
        return;
    }
    std::error_code error;
    std::filesystem::permissions(host, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, error);
    if (error) {
        LOG(LOG_ERROR, u"cannot make %s executable: %s", m_facts.installerPath, error.message());
    }
    HandOff();
    m_finished = true;
}

bool InstallJob::Verified(std::string& hostPath) const {
    if (m_facts.expectedMd5.empty()) {
        LOG(LOG_ERROR, u"no MD5 for %s: not run", m_facts.installerPath);
        return false;
    }
    std::ifstream file;
    if (platform::ToHostPath(m_facts.installerPath, hostPath)) {
        file.open(hostPath, std::ios::binary);
    }
    if (!file) {
        LOG(LOG_ERROR, u"cannot open %s", m_facts.installerPath);
        return false;
    }
    const std::u16string digest = Utf8ToWide(MD5(file).hex_digest());
    if (ToLowerWide(digest) != ToLowerWide(m_facts.expectedMd5)) {
        LOG(LOG_ERROR, u"MD5 mismatch file:%s expected:%s", digest, m_facts.expectedMd5);
        return false;
    }
    if (!m_facts.expectedSha256.empty()) {
        std::ifstream again(hostPath, std::ios::binary);
        const std::string sha256 = Sha256HexOfStream(again);
        if (sha256.empty() ||
            ToLowerWide(Utf8ToWide(sha256)) != ToLowerWide(m_facts.expectedSha256)) {
            LOG(LOG_ERROR, u"SHA-256 mismatch file:%s expected:%s", sha256, m_facts.expectedSha256);
            return false;
        }
    }
    return true;
}

void InstallJob::HandOff() {
    LOG(LOG_INFO, u"StartInstallExe begin");
    Post(kInstallPhaseMessage);
    SendInstallStartEvent(m_facts.report);
    const std::u16string& installPath = m_facts.report.installPath;
    if (m_facts.clearEarlierInstall) {
        if (!BeginStep(Step::ClearEarlierInstall)) {
            return;
        }
        EndProcessAndDelFile(installPath);
    }
    if (!BeginStep(Step::RunInstaller)) {
        return;
    }
    // Every argument quoted as needed: a folder name cannot add or change options.
    const std::u16string commandLine = platform::JoinWindowsCommandLine(
        {m_facts.installerPath, u"/S", u"/unpack=" + installPath, u"/launch=off"});
    LOG(LOG_INFO, u"run installer: %s", commandLine);
    ProcessInfo installer;
    const uint32_t error = RunProgram(m_facts.installerPath, commandLine, &installer);
    if (error != 0) {
        LOG(LOG_ERROR, u"installer did not start error:%u", error);
    } else if (!WaitWhileRunning(installer.processId)) {
        return;
    }
    WriteChannelFile();
    WritePreferences();
    SendInstallOutcomeEvent(m_facts.report, true);
    RegisterLauncher();
    StartLauncher();
    if (m_stop) {
        return;
    }
    if (m_facts.logMode == 1 && !m_facts.exeDir.empty()) {
        FileLogger::Instance().Close();
        DeleteDir(m_facts.exeDir + u"\\MiniLog\\");
    }
    m_finished = true;
    Post(platform::WM_CLOSE, 1);
}

bool InstallJob::WaitWhileRunning(uint32_t processId) const {
    while (!WaitForProgram(processId, kWaitStepMs)) {
        if (m_stop) {
            ReleaseProgram(processId);
            return false;
        }
    }
    return true;
}
