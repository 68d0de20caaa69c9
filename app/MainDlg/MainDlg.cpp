/*
 * Builds the main window, picks its start path and routes what reaches the window to the handlers.
 * Create loads the skin, installs the handlers and only then runs InitWindow, which starts the
 * update unseen, opens the custom panel, defers to the decision for an installed launcher or just
 * shows the window. Messages and window timers come in through HandleMessage, control events
 * through Notify. A close passes OnCloseRequest, which may hold it back, and ends in
 * OnFinalMessage, which hands m_exitCode to the message loop.
 */
#include "app/MainDlg/MainDlg.h"

#include <cassert>

#include "app/MainApp.h"
#include "app/MainDlg/InstallFolders.h"
#include "app/MsgBoxDlg.h"
#include "app/Updater/Updater.h"
#include "app/skin/SkinBundle.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/CurrentProcess.h"
#include "platform/Paths.h"
#include "ui/ShellOpen.h"

CMainDlg::CMainDlg(ui::IWindowBackend& backend, MainDlgSettings settings)
    : m_window(backend), m_settings(std::move(settings)) {
    assert(IsOnMainThread());
    // Filled here so that later calls need no check: calling an empty std::function throws.
    if (!m_settings.freeSpace) {
        m_settings.freeSpace = [](std::u16string_view path) { return GetDiskFreeSpace(path); };
    }
    if (!m_settings.openUrl) {
        m_settings.openUrl = [](std::u16string_view url) { return ui::OpenUrlInBrowser(url); };
    }
    // "-1" gives a test build with game id 0. A nonzero id from the command line replaces the id
    // in either case but leaves m_testBuild as it is: "-1" with option 7 gives id 7, still a test
    // build.
    const int32_t buildId = WideToInt(m_settings.gameIdText);
    m_testBuild = buildId == -1;
    m_gameId = m_testBuild ? 0 : buildId;
    const StartupOptions& options = MainApp::Instance().options();
    if (options.gameId != 0) {
        m_gameId = options.gameId;
    }
    m_hidden = options.hidden;
    m_sideBySide = options.sideBySide;
    m_runLauncher = options.runLauncher;
    m_scriptUrls =
        m_settings.scriptUrls.empty() ? UpdateScriptUrls(m_testBuild) : m_settings.scriptUrls;
}

CMainDlg::~CMainDlg() {
    assert(IsOnMainThread());
    // The job goes first, while the other members still exist: its thread posts to m_window and
    // may use m_counter until the reset has joined it.
    m_job.reset();
    m_updater.reset();
    m_versionRequest.reset();
}

bool CMainDlg::Create(std::string& error) {
    assert(IsOnMainThread());
    ui::Skin skin;
    if (!ui::LoadBundledSkin(WideToUtf8(GetSkinFile()), skin, error) ||
        !m_window.Create(std::move(skin), error)) {
        return false;
    }
    m_window.SetTitle(kx::build::Resources::WindowTitleW);
    // Handlers have to be in place before InitWindow, which itself sends a click and may ask for a
    // close.
    m_window.SetNotifyHandler([this](const ui::Notification& n) { Notify(n); });
    m_window.SetMessageHandler(
        [this](platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
            return HandleMessage(message, wParam, lParam);
        });
    m_window.SetFinalHandler([this] { OnFinalMessage(); });
    m_window.CenterWindow();
    InitWindow();
    return true;
}

void CMainDlg::InitWindow() {
    if (ui::CControl* tip = Control(u"lb_tip1")) {
        tip->SetVisible(false);
    }
    if (ui::CControl* pointer = Control(u"lb_tip2")) {
        pointer->SetVisible(false);
    }
    if (ui::CControl* autoStart = Control(u"opt_auto")) {
        autoStart->Selected(true);
    }
    // A toolkit timer on the control: it arrives in Notify as a "timer" notification, unlike the
    // WM_TIMER ids that OnTimer handles.
    m_window.SetTimer(Control(u"pro_InstallProgress"), kProgressTimer,
                      m_settings.progressRefreshMs);
    m_launcherInstalled = FindInstalledLauncher();

    // Tested before the installed launcher, so hidden mode goes to the update whether or not one
    // was found, and without showing the window here.
    if (m_hidden) {
        if (ui::CControl* autoStart = Control(u"opt_auto")) {
            autoStart->Selected(false);
        }
        m_installPath = ChooseHiddenModeFolder();
        m_installDir = m_installPath;
        if (m_installDir.empty()) {
            SendInstallOutcomeEvent(false);
            LOG(LOG_ERROR, u"没有合适的安装目录");
            // Set before Close because the message loop ends with m_exitCode; the 1 passed to
            // Close is not the exit code.
            m_exitCode = kExitNoFolder;
            Close(1);
            return;
        }
        StartUpdate();
        return;
    }
    if (m_launcherInstalled && m_sideBySide) {
        if (ui::CControl* agree = Control(u"opt_agree")) {
            agree->Selected(true);
        }
        if (!m_installPath.empty()) {
            m_installPath =
                install_folders::SideBySideFolder(m_installPath, platform::GetCurrentProcessId());
        }
        // Takes the same way as a real click, through Notify to OnCustomClick, and does so before
        // the window becomes visible.
        m_window.SendNotify(Control(u"btn_free"), u"click");
        m_window.ShowWindow(true);
        return;
    }
    if (m_launcherInstalled) {
        StartDecisionForInstalledLauncher();
        return;
    }
    m_window.ShowWindow(true);
}

bool CMainDlg::HandleMessage(platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam) {
    assert(IsOnMainThread());
    switch (message) {
        case platform::WM_TIMER:
            OnTimer(wParam);
            return true;
        case platform::WM_CLOSE:
            return OnCloseRequest();
        case kFileDamagedMessage:
            OnFileDamaged();
            return true;
        case InstallJob::kInstallPhaseMessage:
            OnInstallPhase();
            return true;
        case kConnectionErrorMessage:
            ShowConnectionErrorBox(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return true;
        case kNoRoomMessage:
            ShowNoRoomBox();
            return true;
        default:
            return false;
    }
}

void CMainDlg::OnTimer(platform::UINT_PTR id) {
    switch (id) {
        case kCounterTimer:
            OnCounterTimer();
            break;
        case kRetryTimer:
            OnRetryTimer();
            break;
        case kVerifyTimer:
            RefreshProgress();
            break;
        case kVersionTimer:
            OnVersionTimeout();
            break;
        default:
            break;
    }
}

void CMainDlg::Notify(const ui::Notification& notification) {
    assert(IsOnMainThread());
    if (notification.type == u"timer") {
        if (notification.sender == Control(u"pro_InstallProgress")) {
            RefreshProgress();
        }
        return;
    }
    if (notification.sender == nullptr) {
        return;
    }
    const std::u16string& name = notification.sender->GetName();
    if (notification.type == u"textchanged") {
        if (name == u"edit_input") {
            OnFolderTyped();
        }
        return;
    }
    if (notification.type != u"click") {
        return;
    }
    if (name == u"btn_close") {
        OnCloseClick();
    } else if (name == u"btn_install") {
        OnInstallClick();
    } else if (name == u"btn_free") {
        OnCustomClick();
    } else if (name == u"btn_select") {
        OnSelectClick();
    } else if (name == u"btn_pause") {
        OnPauseClick();
    } else if (name == u"btn_agreement") {
        if (!m_settings.openUrl(m_settings.agreementUrl)) {
            LOG(LOG_WARN, u"cannot open the agreement page %s", m_settings.agreementUrl);
        }
    } else if (name == u"btn_min") {
        m_window.Minimize();
    }
}

bool CMainDlg::OnCloseRequest() {
    // An open confirmation box takes the close request as its OK. Returning true keeps this
    // window, so the code running the box can go on.
    if (m_confirmBox != nullptr) {
        m_confirmBox->Close(CMsgBoxDlg::kOk);
        return true;
    }
    // The order matters: Cancel records the quit as well as answering, so it is called only on a
    // job not yet finished. When it returns true the close goes ahead and the job stops before its
    // next step.
    if (m_job && !m_job->Finished() && !m_job->Cancel()) {
        // The platform installer runs: the job finishes the hand-off and then posts the close.
        ShowFinishingNotice();
        return true;
    }
    // A job that has not finished leaves m_exitCode as it was, so a quit in time ends with the
    // earlier value.
    if (m_job && m_job->Finished()) {
        m_exitCode = m_job->outcome();
    }
    if (m_updater) {
        m_updater->Stop();
        m_updater.reset();
    }
    return false;
}

void CMainDlg::OnFinalMessage() {
    LOG(LOG_INFO, u"exit code %d", m_exitCode);
    platform::PostQuitMessage(m_exitCode);
}

int CMainDlg::ShowMessageBox(const MessageBoxText& text, bool showCancel) {
    const std::unique_ptr<CMsgBoxDlg> box = CreateMessageBox(text, showCancel);
    // A box that cannot be built counts as cancel, so callers see no extra result.
    return box ? box->RunModal() : CMsgBoxDlg::kCancel;
}

std::unique_ptr<CMsgBoxDlg> CMainDlg::CreateMessageBox(const MessageBoxText& text, bool showCancel,
                                                       const std::u16string& skinFile) {
    auto box = std::make_unique<CMsgBoxDlg>(m_window.GetBackend(), text, &m_window, skinFile);
    std::string error;
    if (!box->Create(error)) {
        LOG(LOG_ERROR, u"message box: %s", error);
        return nullptr;
    }
    box->ShowCancelCell(showCancel);
    return box;
}

ui::CControl* CMainDlg::Control(std::u16string_view name) const {
    return m_window.FindControl(name);
}

void CMainDlg::StartTimer(platform::UINT_PTR id, uint32_t elapseMs) {
    // With no callback the timer arrives as WM_TIMER with id in wParam, which HandleMessage passes
    // to OnTimer.
    platform::SetTimer(m_window.GetHwnd(), id, elapseMs, nullptr);
}

void CMainDlg::StopTimer(platform::UINT_PTR id) {
    platform::KillTimer(m_window.GetHwnd(), id);
}
