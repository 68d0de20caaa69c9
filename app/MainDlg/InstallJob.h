// InstallJob: the verification of the downloaded platform installer and the hand-off to it,
// on a thread of its own. It is built with a copy of the install's facts, so nothing it reads
// changes under it, and it speaks to the main window only by posting: the damaged-file verdict,
// the start of the install phase and, at its end, the close request.
//
// Quitting: the person's quit reaches the job through Cancel(). Until the platform installer
// has been started, the job checks for it before every step that changes the disk or starts a
// process, and stops there; a quit before the first such step changes nothing. Once the
// installer runs, the job finishes the hand-off (a half-configured platform would be worse
// than a late exit) but starts no launcher, then posts the close as usual.
//
// Threads: constructed, started, cancelled and destroyed on the main thread. The destructor
// interrupts every wait of the thread (within about 100 ms) and joins it; a platform installer
// still running then is left to finish on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/ExitCode.h"
#include "app/MainDlg/InstallReports.h"
#include "platform/File.h"
#include "platform/MessageLoop.h"

class CDigestFollower;
struct FileDigests;

// What the job needs of the install, fixed when the verification starts.
struct InstallFacts {
    InstallReportFacts report;  // install folder, channel code, game id, start tick
    // The downloaded installer, in the private staging folder it is removed from at the end.
    std::u16string installerPath;
    std::u16string stagingFolder;
    std::u16string expectedMd5;
    std::u16string expectedSha256;  // empty: the script named none
    // Hashed the installer as it downloaded; null (or one that did not follow it to its end):
    // the installer is hashed here.
    std::shared_ptr<CDigestFollower> follower;
    bool testBuild = false;
    bool hidden = false;
    bool runLauncher = true;
    // An earlier installation lives in the install folder: end its processes, delete its files.
    bool clearEarlierInstall = false;
    std::optional<bool> startWithOs;  // the "opt_auto" choice when the skin has it
    int32_t logMode = 1;              // 1: this run's log goes at the end
};

// The install counter of the progress page: the window's timer advances it, the job waits
// for it before starting the launcher.
struct InstallCounter {
    std::atomic<int32_t> value{0};
    std::atomic<bool> finishing{false};  // the installer has ended: the counter runs faster
};

class InstallJob {
public:
    // Posted to the window: the installer file is missing or damaged; the job has ended.
    static constexpr platform::UINT kFileDamagedMessage = platform::WM_USER + 100;
    // Posted to the window: verified, the install phase begins (its counter may start).
    static constexpr platform::UINT kInstallPhaseMessage = platform::WM_USER + 102;

    // counter must outlive the job.
    InstallJob(InstallFacts facts, platform::HWND window, InstallCounter& counter);
    ~InstallJob();
    InstallJob(const InstallJob&) = delete;
    InstallJob& operator=(const InstallJob&) = delete;

    void Start();
    // The person quit. True when the job stops before its next step; false when the platform
    // installer has started and the job finishes the hand-off first.
    bool Cancel();
    // The job has ended and posted its last message.
    bool Finished() const { return m_finished.load(); }
    // Once Finished: how the install ended (ExitCode.h). kExitNotFinished when it was stopped
    // or the person quit before the launcher started.
    int outcome() const { return m_outcome.load(); }

    // Ends every process running from the folder and deletes an earlier installation's files.
    static void EndProcessAndDelFile(const std::u16string& folder);

private:
    enum class Step { MakeExecutable, ClearEarlierInstall, RunInstaller };

    void Run();
    // The installer open for reading once it has been found to be this user's own regular file
    // (no link) whose bytes match the expected digests; kInvalidFileHandle otherwise. Those
    // bytes, read through this handle, are the ones that run.
    platform::FileHandle OpenVerifiedInstaller() const;
    // The installer as the follower hashed it while it downloaded, with its digests, when the
    // follower followed the very file now at the installer's path to its end (once no writer
    // of the download was left); kInvalidFileHandle otherwise.
    platform::FileHandle TakeFollowedInstaller(FileDigests& digests) const;
    // Why the digests are not the expected ones; null when they are.
    const char16_t* DigestMismatch(const FileDigests& digests) const;
    // Whether the step may run: false once cancelled or stopped. Starting the installer
    // commits the job to finish.
    bool BeginStep(Step step);
    bool QuitRequested();
    // The hand-off up to the installer's end; false when the job stopped before or during it.
    bool RunInstaller(platform::FileHandle installer);
    // The rest of the hand-off once the installer has ended, up to the close request.
    void FinishHandOff();
    // Until the installer has ended (its exit status in m_installerStatus); false when the
    // job stopped first.
    bool WaitWhileRunning(uint32_t processId);
    void Post(platform::UINT message, platform::WPARAM wParam = 0) const;

    // InstallHandOff.cpp.
    void WriteChannelFile() const;
    void WritePreferences() const;
    void RegisterLauncher() const;
    void StartLauncher();
    std::u16string LauncherPath() const;

    const InstallFacts m_facts;
    const platform::HWND m_window;
    InstallCounter& m_counter;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};  // the owner is going away: every wait ends
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_outcome{kExitNotFinished};
    int m_installerStatus = 0;  // the job's thread only
    std::mutex m_mutex;         // guards the two below against a step beginning
    bool m_quitRequested = false;
    bool m_committed = false;  // the platform installer has been started
};
