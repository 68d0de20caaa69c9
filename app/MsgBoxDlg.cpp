#include "app/MsgBoxDlg.h"

#include <cassert>

#include "app/skin/SkinBundle.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

namespace {

// Skins may leave a control out.
void SetTextOf(ui::CWindow& window, std::u16string_view name, const std::u16string& text) {
    if (ui::CControl* control = window.FindControl(name)) {
        control->SetText(text);
    }
}

}  // namespace

CMsgBoxDlg::CMsgBoxDlg(ui::IWindowBackend& backend, MessageBoxText text, const ui::CWindow* owner,
                       std::u16string skinFile)
    : m_window(backend), m_owner(owner), m_text(std::move(text)), m_skinFile(std::move(skinFile)) {
    assert(IsOnMainThread());
}

bool CMsgBoxDlg::Create(std::string& error) {
    assert(IsOnMainThread());
    ui::Skin skin;
    if (!ui::LoadBundledSkin(WideToUtf8(m_skinFile), skin, error) ||
        !m_window.Create(std::move(skin), error)) {
        return false;
    }
    m_window.SetTitle(m_text.title);
    m_window.SetNotifyHandler([this](const ui::Notification& n) { Notify(n); });
    InitWindow();
    m_window.CenterWindow(m_owner);
    m_window.ShowWindow(true);
    return true;
}

void CMsgBoxDlg::InitWindow() {
    SetTextOf(m_window, u"lb_text", m_text.text);
    SetTextOf(m_window, u"lb_title", m_text.title);
    SetTextOf(m_window, u"lb_code", m_text.code);
    // Empty button texts keep the skin's.
    if (!m_text.okText.empty()) {
        SetTextOf(m_window, u"btn_ok", m_text.okText);
    }
    if (!m_text.cancelText.empty()) {
        SetTextOf(m_window, u"btn_cancel", m_text.cancelText);
    }
}

void CMsgBoxDlg::ShowCloseButton(bool show) {
    if (ui::CControl* close = m_window.FindControl(u"btn_close")) {
        close->SetVisible(show);
    }
}

void CMsgBoxDlg::ShowCancelCell(bool show) {
    if (ui::CControl* cell = m_window.FindControl(u"hlt_btn_0")) {
        cell->SetVisible(show);
    }
}

int CMsgBoxDlg::RunModal() {
    assert(IsOnMainThread());
    const int result = m_window.RunModal();
    return result < 0 ? kCancel : result;
}

void CMsgBoxDlg::Notify(const ui::Notification& notification) {
    if (notification.type == u"return") {
        // Return in a field of the box (the proxy login's) clicks its OK, as far as the person
        // could click that.
        m_window.ClickIfClickable(u"btn_ok");
        return;
    }
    if (notification.type != u"click" || notification.sender == nullptr) {
        return;
    }
    const std::u16string& name = notification.sender->GetName();
    if (name == u"btn_cancel" || name == u"btn_close") {
        m_window.Close(kCancel);
    } else if (name == u"btn_ok") {
        m_window.Close(kOk);
    }
}
