// The update module's runs: its start and restart, its reports, the connection-failure path
// with its retry timer, error box and proxy login box, the damaged-file path, and the path of
// an install folder without room for the package.
#include "app/MainDlg/MainDlg.h"

#include <cassert>

#include "app/MsgBoxDlg.h"
#include "app/Updater/InstallSpace.h"
#include "app/Updater/SpareDnsTable.h"
#include "app/Updater/Updater.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/http/ProxyLogins.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Format.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "platform/CodePage.h"
#include "platform/Time.h"

namespace {

constexpr char16_t kConnectionFailed[] = u"连接超时，请检查网络是否正常";
constexpr char16_t kFileDamaged[] = u"文件已损坏，请重新下载！";
// Lines added under the box's text speak its language; the log keeps its own lines.
constexpr char16_t kCheckClock[] = u"请检查系统时间是否正确";
constexpr char16_t kProxyLoginSkin[] = u"ProxyLogin.xml";
constexpr char16_t kProxyLoginTitle[] = u"代理服务器登录";
constexpr char16_t kProxyLoginText[] = u"代理服务器 %s 需要登录";
constexpr char16_t kSignInFirst[] = u"当前网络需要先登录（%s 返回了登录页面），请登录后重试";
// The folder check's message for a folder short of space, and the figures under it.
constexpr char16_t kNoRoom[] = u"该磁盘剩余空间不足，请选择其他目录安装";
constexpr char16_t kNoRoomFigures[] = u"需要 %s，可用 %s";
// Hidden mode gives up after this many retry ticks.
constexpr int32_t kHiddenRetryLimit = 10;
// ERROR_PATH_NOT_FOUND, reported when the install folder cannot be created.
constexpr int32_t kFolderNotCreated = 3;

}  // namespace

void CMainDlg::StartUpdate() {
    assert(IsOnMainThread());
    m_startTick = platform::GetTickCount();
    // A proxy's request for a login belongs to the run that heard it.
    ProxyLogins().TakeAsked();
    MD5::SetFileTotal(0);
    MD5::SetFilePercent(0);
    m_lastBarWidth = 0;
    StopTimer(kRetryTimer);
    ui::CControl* ad = Control(u"change_ad");
    if (m_gameId == 0 && ad) {
        ad->SetBkImage(u"file='ad00.png'");
    }
    if (m_updater) {
        m_updater->Stop();
        m_updater.reset();
    }
    m_updater =
        std::make_unique<Updater>(m_installDir, m_scriptUrls, this, SpareDnsTable::Instance());
    m_updater->SetFreeSpaceQuery(m_settings.freeSpace);
    m_updater->CreateMessageWindow();
    m_pace = {};
    ShowDownloadPace();
    if (!CreateDirByKx(m_installDir)) {
        // Nothing would ever report back: take the failure path so that the retry timer (and
        // in hidden mode its limit) still runs.
        OnConnectionFailure(1, kFolderNotCreated, kExitNoFolder);
        return;
    }
    m_updater->RequestScript();
}

void CMainDlg::OnUpdateInfo(int32_t result, int32_t detail, const std::u16string& version,
                            const std::u16string& md5) {
    assert(IsOnMainThread());
    LOG(LOG_INFO, u"OnUpdateInfo result:%d detail:%d version:%s md5:%s", result, detail, version,
        md5);
    m_expectedMd5 = md5;
    m_expectedSha256 = m_updater ? m_updater->package().sha256 : std::u16string();
    if (result == 0 && m_updater) {
        // From here on every folder check asks for the room this package needs.
        m_packageSize = m_updater->package().size;
    }
    if (result != 0) {
        OnConnectionFailure(result, detail, kExitNoScript);
    }
}

void CMainDlg::OnDownloadProgress(int64_t total, int64_t complete, uint32_t speed, int32_t) {
    assert(IsOnMainThread());
    m_total = total;
    m_complete = complete;
    m_speed = speed;
    m_pace = download_pace::Smooth(m_pace, speed);
    m_errorBoxAllowed = true;
    if (m_errorBox != nullptr) {
        m_errorBox->Close(kBoxOvertaken);
    }
    ShowDownloadPace();
    RefreshProgress();
}

void CMainDlg::OnDownloadFinished(int32_t result, int32_t detail, const std::u16string&) {
    assert(IsOnMainThread());
    LOG(LOG_INFO, u"OnDownloadFinished result:%d detail:%d", result, detail);
    ShowDownloadPace();
    if (result == 3 && detail == kTaskDiskFull) {
        OnNoRoomForPackage();
        return;
    }
    if (result == 0 && detail == 0) {
        m_total = 1;
        m_complete = 1;
        RefreshProgress();
        CalcMd5();
        return;
    }
    OnConnectionFailure(result, detail, kExitDownloadFailed);
}

void CMainDlg::OnConnectionFailure(int32_t result, int32_t detail, int cause) {
    m_exitCode = cause;
    SendInstallOutcomeEvent(false);
    LOG(LOG_ERROR, kConnectionFailed);
    StartTimer(kRetryTimer, m_settings.retryMs);
    // The box runs a nested loop, which must not happen inside the update module's own
    // callback (a retry replaces the module): show it once that callback has returned.
    if (m_errorBoxAllowed && !m_hidden) {
        platform::PostMessage(m_window.GetHwnd(), kConnectionErrorMessage,
                              static_cast<platform::WPARAM>(static_cast<uint32_t>(result)),
                              static_cast<platform::LPARAM>(detail));
    }
}

void CMainDlg::ShowConnectionErrorBox(int32_t result, int32_t detail) {
    if (!m_errorBoxAllowed || m_hidden) {
        return;
    }
    m_errorBoxAllowed = false;
    const std::u16string code = FormatWide(u"code:%d type:%d", detail, result);
    int choice = CMsgBoxDlg::kCancel;
    const std::string proxy = ProxyLogins().TakeAsked();
    if (!proxy.empty()) {
        choice = AskProxyLogin(proxy, code);
    }
    // Without a login, the person still has the connection box's retry.
    if (choice == CMsgBoxDlg::kCancel && !m_window.IsClosed()) {
        std::unique_ptr<CMsgBoxDlg> box = CreateMessageBox({.title = u"提示信息",
                                                            .text = ConnectionFailureText(),
                                                            .code = code,
                                                            .okText = u"重试"});
        choice = box ? RunErrorBox(*box) : CMsgBoxDlg::kCancel;
    }
    m_errorBoxAllowed = true;
    if (choice == CMsgBoxDlg::kOk && !m_window.IsClosed()) {
        StartUpdate();
    }
}

int CMainDlg::AskProxyLogin(const std::string& proxy, const std::u16string& code) {
    std::unique_ptr<CMsgBoxDlg> box = CreateMessageBox(
        {.title = kProxyLoginTitle, .text = FormatWide(kProxyLoginText, proxy), .code = code}, true,
        kProxyLoginSkin);
    if (!box) {
        return CMsgBoxDlg::kCancel;
    }
    const int choice = RunErrorBox(*box);
    ui::CControl* user = box->window().FindControl(u"edit_user");
    ui::CControl* password = box->window().FindControl(u"edit_password");
    if (user == nullptr || password == nullptr) {
        return CMsgBoxDlg::kCancel;
    }
    const bool typed = choice == CMsgBoxDlg::kOk && !user->GetText().empty();
    if (typed) {
        ProxyLogins().Set(proxy, {WideToUtf8(user->GetText()), WideToUtf8(password->GetText())});
        LOG(LOG_INFO, u"a login for proxy %s was typed", proxy);
    }
    // The box is closed: what was typed into it is kept only by the proxy logins.
    user->WipeText();
    password->WipeText();
    return typed ? CMsgBoxDlg::kOk : choice == CMsgBoxDlg::kOk ? CMsgBoxDlg::kCancel : choice;
}

int CMainDlg::RunErrorBox(CMsgBoxDlg& box) {
    m_errorBox = &box;
    const int choice = box.RunModal();
    m_errorBox = nullptr;
    return choice;
}

std::u16string CMainDlg::ConnectionFailureText() const {
    std::u16string text = kConnectionFailed;
    if (!m_updater) {
        return text;
    }
    // What the network did, when it is known: the user can mend those.
    const std::u16string signInPage = m_updater->signInPageHost();
    if (!signInPage.empty()) {
        text += u"\n" + FormatWide(kSignInFirst, signInPage);
    }
    // A script refused as expired or dated ahead may be this machine's clock, not the network.
    if (m_updater->scriptClockSuspect()) {
        text += u"\n" + std::u16string(kCheckClock);
    }
    return text;
}

void CMainDlg::OnRetryTimer() {
    if (m_hidden && ++m_retryTicks > kHiddenRetryLimit) {
        StopTimer(kRetryTimer);
        LOG(LOG_ERROR, u"giving up after %d retries", m_retryTicks - 1);
        Close(1);
        return;
    }
    if (!m_updater) {
        return;
    }
    StopTimer(kRetryTimer);
    if (!m_updater->urls().empty()) {
        m_updater->RequestScript();
    }
}

void CMainDlg::OnFileDamaged() {
    StopTimer(kVerifyTimer);
    m_exitCode = kExitFileDamaged;
    // The job has posted its verdict and ended; a download again starts another.
    m_job.reset();
    SendInstallOutcomeEvent(false);
    LOG(LOG_ERROR, kFileDamaged);
    const int choice = m_hidden ? CMsgBoxDlg::kCancel
                                : ShowMessageBox({.title = u"提示信息",
                                                  .text = kFileDamaged,
                                                  .okText = u"重新下载",
                                                  .cancelText = u"退出安装"},
                                                 true);
    // An unverified installer is never left behind, whatever the choice.
    DeleteFileRetry(m_installerPath, 3);
    if (choice != CMsgBoxDlg::kOk || m_window.IsClosed()) {
        Close(1);
        return;
    }
    m_complete = 0;
    m_verifying = false;
    if (ui::CControl* tip = Control(u"lb_tip1")) {
        tip->SetAttribute(u"font", u"3");
    }
    RefreshProgress();
    StartUpdate();
}

void CMainDlg::OnNoRoomForPackage() {
    m_exitCode = kExitNoFolder;
    SendInstallOutcomeEvent(false);
    LOG(LOG_ERROR, u"%s: %s", kNoRoom, m_installDir);
    if (!m_hidden) {
        // The box runs a nested loop: not inside the update module's callback.
        platform::PostMessage(m_window.GetHwnd(), kNoRoomMessage, 0, 0);
        return;
    }
    m_refusedFolders.push_back(m_installDir);
    m_installPath = ChooseHiddenModeFolder();
    if (m_installPath.empty()) {
        LOG(LOG_ERROR, u"没有合适的安装目录");
        Close(1);
        return;
    }
    LOG(LOG_INFO, u"the install moves on to %s", m_installPath);
    m_installDir = m_installPath;
    StartUpdate();
}

void CMainDlg::ShowNoRoomBox() {
    const uint64_t required = m_updater ? m_updater->requiredSpace() : 0;
    const std::u16string text = std::u16string(kNoRoom) + u"\n" +
                                FormatWide(kNoRoomFigures, FormatSize(required, false),
                                           FormatSize(FreeSpace(m_installDir), false));
    if (m_updater) {
        m_updater->Stop();
        m_updater.reset();
    }
    ShowMessageBox({.title = u"提示信息",
                    .text = text,
                    .code = FormatWide(u"code:%d type:%d", kTaskDiskFull, 3)});
    if (!m_window.IsClosed()) {
        ReturnToFolderChoice();
    }
}
