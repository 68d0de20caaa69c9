// The start page: the agreement, the custom folder panel, the folder browser and the Install
// button, and the close confirmation.
#include "app/MainApp.h"
#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/MainDlg.h"
#include "app/MsgBoxDlg.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/SystemUtils.h"

namespace {

// The agreement row's height, left out once the install runs when a game id is known.
constexpr int kAgreementRowHeight = 36;

}  // namespace

void CMainDlg::OnInstallClick() {
    ui::CControl* agree = Control(u"opt_agree");
    if (agree && !agree->IsSelected()) {
        ShowMessageBox({.title = u"提示信息", .text = u"请点击阅读 软件许可协议 并勾选同意。"});
        return;
    }
    m_installPath = ChooseDefaultFolder();
    if (m_installPath.empty()) {
        m_installPath = FirstDefaultDriveFolder();
        if (ui::CControl* edit = Control(u"edit_input")) {
            edit->SetText(m_installPath);
        }
        ui::CControl* panel = Control(u"about_free");
        if (panel && !panel->IsVisible()) {
            m_window.SendNotify(Control(u"btn_free"), u"click");
        }
        return;
    }
    if (m_installDir.empty()) {
        m_installDir = m_installPath;
    }

    int shrink = m_gameId != 0 ? kAgreementRowHeight : 0;
    ui::CControl* panel = Control(u"about_free");
    if (panel && panel->IsVisible()) {
        shrink += panel->GetFixedHeight();
    }
    ui::CControl* installRow = Control(u"hlayout_install");
    if (installRow && installRow->IsVisible()) {
        shrink += installRow->GetFixedHeight();
    }
    ResizeBy(-shrink);
    m_progressShrink = shrink;
    if (ui::CControl* pages = Control(u"tb_main")) {
        pages->SelectItem(1);
    }

    ui::CControl* autoStart = Control(u"opt_auto");
    if (autoStart) {
        m_startWithOs = autoStart->IsSelected();
    }
    if (autoStart && autoStart->IsSelected()) {
        const std::u16string launcher = m_installDir + u"\\" + install_folders::kLauncherExe;
        SetRunValue(u"\"" + launcher + u"\" --auto", install_folders::kRunValueName);
    }
    StartUpdate();
}

void CMainDlg::OnCustomClick() {
    ui::CControl* panel = Control(u"about_free");
    if (panel == nullptr) {
        return;
    }
    if (!panel->IsVisible()) {
        OpenCustomPanel(true);
        return;
    }
    ResizeBy(-panel->GetFixedHeight());
    panel->SetVisible(false);
    if (ui::CControl* button = Control(u"btn_free")) {
        button->SetBkImage(u"file='icon_down.png' dest='0,0,15,15'");
    }
}

void CMainDlg::OpenCustomPanel(bool fillDefault) {
    ui::CControl* panel = Control(u"about_free");
    if (panel == nullptr) {
        return;
    }
    if (!panel->IsVisible()) {
        ResizeBy(panel->GetFixedHeight());
        panel->SetVisible(true);
        if (ui::CControl* button = Control(u"btn_free")) {
            button->SetBkImage(u"file='icon_up.png' dest='0,0,15,15'");
        }
    }
    if (fillDefault) {
        m_installPath = ChooseDefaultFolder();
        if (m_installPath.empty()) {
            m_installPath = FirstDefaultDriveFolder();
        }
    }
    if (ui::CControl* edit = Control(u"edit_input")) {
        edit->SetText(m_installPath);
    }
    CheckFolder();
}

void CMainDlg::ReturnToFolderChoice() {
    // The next Install click takes the folder the person chooses then.
    m_installDir.clear();
    m_total = 0;
    m_complete = 0;
    RefreshProgress();
    if (ui::CControl* bubble = Control(u"lb_tip1")) {
        bubble->SetVisible(false);
    }
    if (ui::CControl* pages = Control(u"tb_main")) {
        pages->SelectItem(0);
    }
    ResizeBy(m_progressShrink);
    m_progressShrink = 0;
    OpenCustomPanel(false);
}

void CMainDlg::OnSelectClick() {
    // Goes in holding the current folder and comes back holding the pick; a cancelled dialog or an
    // empty result below leaves m_installPath as it was.
    std::u16string chosen = m_installPath;
    if (!m_window.GetBackend().BrowseForFolder(m_window, chosen)) {
        return;
    }
    const std::u16string folder = install_folders::BrowsedFolder(chosen, m_testBuild);
    if (folder.empty()) {
        return;
    }
    m_installPath = folder;
    if (ui::CControl* edit = Control(u"edit_input")) {
        edit->SetText(m_installPath);
    }
    CheckFolder();
}

void CMainDlg::OnFolderTyped() {
    if (ui::CControl* edit = Control(u"edit_input")) {
        // The edit box is not rewritten, so typing is not disturbed. An unusable folder is only
        // reported here; OnInstallClick replaces it.
        m_installPath = install_folders::WindowsForm(edit->GetText());
    }
    CheckFolder();
}

void CMainDlg::OnCloseClick() {
    if (m_confirmBox != nullptr) {
        return;
    }
    std::unique_ptr<CMsgBoxDlg> box =
        CreateMessageBox({.title = u"退出安装", .text = u"是否退出安装？"});
    if (!box) {
        return;
    }
    box->ShowCancelCell(true);
    m_confirmBox = box.get();
    const int result = box->RunModal();
    m_confirmBox = nullptr;
    if (result == CMsgBoxDlg::kOk) {
        Close(1);
    }
}

void CMainDlg::ResizeBy(int heightDelta) {
    ui::UiRect rect = m_window.GetWindowRect();
    // Only the bottom edge moves: with top 100 and bottom 500, a delta of -36 gives bottom 464 and
    // the title stays in place.
    rect.bottom += heightDelta;
    m_window.MoveWindow(rect);
    m_window.ShowWindow(true);
}
