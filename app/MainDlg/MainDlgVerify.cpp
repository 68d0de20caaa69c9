// Verification: the MD5 and, when the script names one, the SHA-256 of the downloaded
// installer, on a thread of its own, before anything of it runs.
#include <filesystem>
#include <fstream>

#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/MainDlg.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/MD5.h"
#include "commonlib/util/Sha256.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"

namespace {

// Longest single wait in WaitWhileRunning, in milliseconds, so a stop request is noticed after at
// most about this long.
constexpr int kWaitStepMs = 100;

}  // namespace

// Resets the progress state and starts a verification pass on m_verifyThread. It returns true as
// soon as the thread is started; the verdict comes later, as a posted message or as the start of
// the installer.
bool CMainDlg::CalcMd5() {
    m_fakeProgress = 0;
    m_finishing = false;
    LOG(LOG_INFO, u"CalcMd5");
    m_installerPath = m_installDir + u"\\" + install_folders::kInstallerExe;
    const int64_t size = GetFileSize(m_installerPath);
    // Total and percentage are static in MD5, shared by the whole process, so they are set before
    // the new thread begins to hash.
    MD5::SetFileTotal(size);
    MD5::SetFilePercent(0);
    m_lastBarWidth = 0;
    m_verifying = true;
    LOG(LOG_INFO, u"file:%s, size:%I64d", m_installerPath, size);
    if (ui::CControl* tip = Control(u"lb_tip1")) {
        tip->SetAttribute(u"font", u"4");
        tip->SetText(u"安装中");
    }
    if (ui::CControl* autoStart = Control(u"opt_auto")) {
        m_startWithOs = autoStart->IsSelected();
    }
    // A thread of an earlier attempt has posted its verdict and is at its end.
    if (m_verifyThread.joinable()) {
        // Assigning to a std::thread that is still joinable would end the process, so the old one
        // is joined first.
        m_verifyThread.join();
    }
    m_verifyThread = std::thread(&CMainDlg::VerificationThread, this);
    StartTimer(kVerifyTimer, m_settings.verifyRefreshMs);
    return true;
}

// Posts instead of touching the dialog directly, because the verification thread calls it and the
// window's own thread has to handle the outcome.
void CMainDlg::PostFileDamaged() {
    platform::PostMessage(m_window.GetHwnd(), kFileDamagedMessage, 0, 0);
}

// Runs on m_verifyThread. The early returns all post the damaged message first, and
// StartInstallExe is reached only after the digest comparisons have passed.
void CMainDlg::VerificationThread() {
    if (m_expectedMd5.empty()) {
        LOG(LOG_ERROR, u"no MD5 for %s: not run", m_installerPath);
        PostFileDamaged();
        return;
    }
    std::string host;
    std::ifstream file;
    if (platform::ToHostPath(m_installerPath, host)) {
        file.open(host, std::ios::binary);
    }
    if (!file) {
        LOG(LOG_ERROR, u"cannot open %s", m_installerPath);
        PostFileDamaged();
        return;
    }
    const std::u16string digest = Utf8ToWide(MD5(file).hex_digest());
    // Both sides are lowered, so "AB12" in the script matches "ab12" from the hash.
    if (ToLowerWide(digest) != ToLowerWide(m_expectedMd5)) {
        LOG(LOG_ERROR, u"MD5 mismatch file:%s expected:%s", digest, m_expectedMd5);
        PostFileDamaged();
        return;
    }
    if (!m_expectedSha256.empty()) {
        // The MD5 pass has read the first stream to its end, so the second hash opens the file
        // anew. An empty digest counts as a mismatch.
        std::ifstream again(host, std::ios::binary);
        const std::string sha256 = Sha256HexOfStream(again);
        if (sha256.empty() || ToLowerWide(Utf8ToWide(sha256)) != ToLowerWide(m_expectedSha256)) {
            LOG(LOG_ERROR, u"SHA-256 mismatch file:%s expected:%s", sha256, m_expectedSha256);
            PostFileDamaged();
            return;
        }
    }
    // A download arrives without execute permission; only a verified one ever gets it.
    std::error_code error;
    std::filesystem::permissions(host, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, error);
    // A failure here is only logged; the start is still attempted.
    if (error) {
        LOG(LOG_ERROR, u"cannot make %s executable: %s", m_installerPath, error.message());
    }
    StartInstallExe();
}

// True when the program has ended, false when m_stop ended the wait first. In that case the
// process is released here while it may still be running.
bool CMainDlg::WaitWhileRunning(uint32_t processId) {
    while (!WaitForProgram(processId, kWaitStepMs)) {
        if (m_stop) {
            ReleaseProgram(processId);
            return false;
        }
    }
    return true;
}
