/*
 * Verifies the downloaded installer, starts it and completes the set-up around it. Run does this
 * on the worker thread: it gets an open, checked handle, passes it to RunInstaller and goes on to
 * FinishHandOff when that returns true. Results travel back through m_outcome, m_finished and
 * posted messages, in that order, because the window reads the first two on receiving a post. The
 * main thread steers the worker with m_stop, which ends waits, and with m_quitRequested, which is
 * weighed against m_committed under m_mutex.
 */
#include "app/MainDlg/InstallJob.h"

#include <cassert>

#include "commonlib/crypto/FileDigests.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"
#include "platform/WindowsCommandLine.h"

namespace {

constexpr int kWaitStepMs = 100;

}  // namespace

InstallJob::InstallJob(InstallFacts facts, platform::HWND window, InstallCounter& counter)
    : m_facts(std::move(facts)), m_window(window), m_counter(counter) {
    assert(IsOnMainThread());
}

InstallJob::~InstallJob() {
    assert(IsOnMainThread());
    // Must be set before the join: the worker leaves its waits only on seeing it, so joining first
    // could block until the installer ends. A job that was never started has nothing to join.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void InstallJob::Start() {
    assert(IsOnMainThread());
    // The thread works on this very object, which is why the destructor joins it. A second Start
    // would assign over a joinable std::thread and end the process through std::terminate.
    m_thread = std::thread(&InstallJob::Run, this);
}

bool InstallJob::Cancel() {
    assert(IsOnMainThread());
    // Sharing the mutex with BeginStep leaves no gap: either the quit is recorded first and the
    // next BeginStep refuses, or RunInstaller was committed first and this returns false.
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
        // Set under the lock before the process is started, so Cancel cannot promise a stop while
        // the start is under way. It stays set even if the start then fails.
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
    const platform::FileHandle installer = OpenVerifiedInstaller();
    if (installer == platform::kInvalidFileHandle) {
        m_outcome = kExitFileDamaged;
        m_finished = true;
        Post(kFileDamagedMessage);
        return;
    }
    const bool ran = RunInstaller(installer);
    uint32_t error = 0;
    platform::CloseFile(installer, error);
    if (ran) {
        FinishHandOff();
    }
    // Covers the runs that ended early, by a stop or a quit; no close is posted for them. After a
    // complete FinishHandOff it only repeats the store made there.
    m_finished = true;
}

platform::FileHandle InstallJob::OpenVerifiedInstaller() const {
    if (m_facts.expectedMd5.empty()) {
        LOG(LOG_ERROR, u"no MD5 for %s: not run", m_facts.installerPath);
        return platform::kInvalidFileHandle;
    }
    uint32_t error = 0;
    FileDigests digests;
    const char16_t* failure = nullptr;
    // Digests taken during the download save a second read of the file; an invalid handle here
    // leads to opening and hashing it now.
    platform::FileHandle file = TakeFollowedInstaller(digests);
    if (file == platform::kInvalidFileHandle) {
        file = platform::OpenOwnRegularFile(m_facts.installerPath, error);
        if (file == platform::kInvalidFileHandle) {
            LOG(LOG_ERROR, u"cannot open %s as this user's own regular file: error %u",
                m_facts.installerPath, error);
            return file;
        }
        if (!DigestOpenFile(file, digests, error)) {
            failure = u"cannot be read";
        }
    }
    if (failure == nullptr) {
        failure = DigestMismatch(digests);
    }
    if (failure == nullptr) {
        return file;
    }
    LOG(LOG_ERROR, u"%s: %s (error %u) md5:%s sha256:%s expected md5:%s sha256:%s",
        m_facts.installerPath, failure, error, digests.md5, digests.sha256, m_facts.expectedMd5,
        m_facts.expectedSha256);
    platform::CloseFile(file, error);
    return platform::kInvalidFileHandle;
}

const char16_t* InstallJob::DigestMismatch(const FileDigests& digests) const {
    // Case is levelled on both sides, so an expected "AB12" matches a computed "ab12".
    if (ToLowerWide(Utf8ToWide(digests.md5)) != ToLowerWide(m_facts.expectedMd5)) {
        return u"MD5 mismatch";
    }
    if (!m_facts.expectedSha256.empty() &&
        ToLowerWide(Utf8ToWide(digests.sha256)) != ToLowerWide(m_facts.expectedSha256)) {
        return u"SHA-256 mismatch";
    }
    return nullptr;
}

platform::FileHandle InstallJob::TakeFollowedInstaller(FileDigests& digests) const {
    if (!m_facts.follower) {
        return platform::kInvalidFileHandle;
    }
    std::optional<CDigestFollower::Followed> followed = m_facts.follower->Finish(m_stop);
    if (!followed) {
        return platform::kInvalidFileHandle;
    }
    if (!platform::IsFileAtPath(followed->file, m_facts.installerPath)) {
        // The download ended in another file than the one followed (a target that was there
        // already, say): that one is hashed here.
        LOG(LOG_INFO, u"%s is not the file hashed while it downloaded", m_facts.installerPath);
        uint32_t error = 0;
        // Finish handed over an open handle, and the caller sees only the invalid value, so it has
        // to be closed here.
        platform::CloseFile(followed->file, error);
        return platform::kInvalidFileHandle;
    }
    digests = followed->digests;
    return followed->file;
}

bool InstallJob::RunInstaller(platform::FileHandle installer) {
    // A download arrives without execute permission; only a verified one ever gets it.
    if (!BeginStep(Step::MakeExecutable)) {
        return false;
    }
    uint32_t error = 0;
    if (!platform::MakeOwnerOnlyExecutable(installer, error)) {
        LOG(LOG_ERROR, u"cannot make %s executable: error %u", m_facts.installerPath, error);
    }
    LOG(LOG_INFO, u"StartInstallExe begin");
    Post(kInstallPhaseMessage);
    SendInstallStartEvent(m_facts.report);
    const std::u16string& installPath = m_facts.report.installPath;
    if (m_facts.clearEarlierInstall) {
        if (!BeginStep(Step::ClearEarlierInstall)) {
            return false;
        }
        EndProcessAndDelFile(installPath);
    }
    if (!BeginStep(Step::RunInstaller)) {
        return false;
    }
    // Every argument quoted as needed: a folder name cannot add or change options.
    const std::u16string commandLine = platform::JoinWindowsCommandLine(
        {m_facts.installerPath, u"/S", u"/unpack=" + installPath, u"/launch=off"});
    LOG(LOG_INFO, u"run installer: %s", commandLine);
    ProcessInfo started;
    const uint32_t startError = RunProgramFromFile(installer, commandLine, &started);
    if (startError != 0) {
        LOG(LOG_ERROR, u"installer did not start error:%u", startError);
        m_outcome = kExitInstallerNotStarted;
        // True although nothing runs: FinishHandOff still has to post the close, and it leaves an
        // outcome that is already set alone.
        return true;
    }
    return WaitWhileRunning(started.processId);
}

void InstallJob::FinishHandOff() {
    if (m_outcome == kExitNotFinished && !PathExists(LauncherPath())) {
        // The installer ran to its end and left nothing to start: not an install, whatever
        // its status says.
        LOG(LOG_ERROR,
            u"the platform installer exited with status %d and installed no launcher: %s",
            m_installerStatus, LauncherPath());
        m_outcome = kExitNoLauncherInstalled;
    }
    WriteChannelFile();
    WritePreferences();
    SendInstallOutcomeEvent(m_facts.report, true);
    RegisterLauncher();
    StartLauncher();
    if (m_stop) {
        return;
    }
    // Success replaces only the untouched initial value, so an earlier failure code stays and a
    // quit during the hand-off ends as kExitNotFinished.
    if (m_outcome == kExitNotFinished && !QuitRequested()) {
        m_outcome = kExitDone;
    }
    if (m_facts.logMode == 1) {
        FileLogger::Instance().RemoveOwnFiles();
    }
    // Has to precede the post: OnCloseRequest asks Finished() first, and on false it would call
    // Cancel, get false from the committed job and keep the window open with no further close
    // coming from the job.
    m_finished = true;
    Post(platform::WM_CLOSE, 1);
}

bool InstallJob::WaitWhileRunning(uint32_t processId) {
    while (!WaitForProgram(processId, kWaitStepMs, &m_installerStatus)) {
        if (m_stop) {
            ReleaseProgram(processId);
            return false;
        }
    }
    LOG(LOG_INFO, u"the platform installer exited with status %d", m_installerStatus);
    return true;
}
