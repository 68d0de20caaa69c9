// The window's side of the install job: starting it with the install's facts, the install
// phase it announces, and a quit while it finishes the hand-off.
#include "app/MainApp.h"
#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/MainDlg.h"
#include "app/Updater/Updater.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/FileUtils.h"

namespace {

constexpr char16_t kFinishingNotice[] = u"正在完成安装，完成后自动退出…";

}  // namespace

bool CMainDlg::CalcMd5() {
    m_counter.value = 0;
    m_counter.finishing = false;
    LOG(LOG_INFO, u"CalcMd5");
    m_installerPath = DownloadedInstallerPath(m_installDir);
    const int64_t size = GetFileSize(m_installerPath);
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
    // The job of an earlier attempt has posted its verdict and is at its end.
    m_job.reset();
    m_job = std::make_unique<InstallJob>(JobFacts(), m_window.GetHwnd(), m_counter);
    m_job->Start();
    StartTimer(kVerifyTimer, m_settings.verifyRefreshMs);
    return true;
}

bool CMainDlg::ShouldClearEarlierInstall() const {
    // Only the folder the launcher was found in holds an earlier installation; a folder the
    // person chose elsewhere keeps its files, and a drive root is never swept.
    return m_launcherInstalled && install_folders::SameFolder(m_launcherFolder, m_installPath) &&
           !install_folders::FolderPart(m_installPath).empty();
}

InstallReportFacts CMainDlg::ReportFacts() const {
    return InstallReportFacts{m_installPath, m_settings.channelCode, m_gameId, m_startTick};
}

InstallFacts CMainDlg::JobFacts() const {
    InstallFacts facts;
    facts.report = ReportFacts();
    facts.installerPath = m_installerPath;
    facts.stagingFolder = InstallerStagingFolder(m_installDir);
    facts.expectedMd5 = m_expectedMd5;
    facts.expectedSha256 = m_expectedSha256;
    facts.follower = m_updater ? m_updater->follower() : nullptr;
    facts.testBuild = m_testBuild;
    facts.hidden = m_hidden;
    facts.runLauncher = m_runLauncher;
    facts.clearEarlierInstall = ShouldClearEarlierInstall();
    facts.startWithOs = m_startWithOs;
    facts.logMode = MainApp::Instance().logMode();
    return facts;
}

void CMainDlg::SendInstallOutcomeEvent(bool success) const {
    ::SendInstallOutcomeEvent(ReportFacts(), success);
}

void CMainDlg::OnInstallPhase() {
    StopTimer(kVerifyTimer);
    StartTimer(kCounterTimer, m_settings.counterMs);
}

void CMainDlg::ShowFinishingNotice() {
    LOG(LOG_INFO, u"quit during the hand-off: the window waits for it to finish");
    m_window.SetTitle(kFinishingNotice);
    if (ui::CControl* notice = Control(u"change_ad")) {
        notice->SetAttribute(u"font", u"2");
        notice->SetAttribute(u"align", u"center");
        notice->SetAttribute(u"textcolor", u"#ffffffff");
        notice->SetText(kFinishingNotice);
    }
}
