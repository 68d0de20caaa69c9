// The installer's one message box: a title, a text, an optional code line, an OK button and a
// cancel button, always run modally. Another skin with the same names makes a box that asks
// for more (the proxy login's fields); the caller reads them from window(). Main thread only.
//
// The caller owns the box: it creates it, adjusts the buttons, runs it and then drops it. A
// caller that closes a running box from elsewhere keeps a pointer only while RunModal runs.
#pragma once

#include <string>

#include "ui/Window.h"

class CMsgBoxDlg {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    // A box with an owner is centred over it; without one (the second instance's notice) over
    // the screen. The owner must outlive the box.
    CMsgBoxDlg(ui::IWindowBackend& backend, std::u16string text, std::u16string title,
               std::u16string code, const ui::CWindow* owner = nullptr,
               std::u16string skinFile = GetSkinFile());

    static std::u16string GetWindowClassName() { return u"norvoim"; }
    static std::u16string GetSkinFile() { return u"MessageBox.xml"; }

    // Builds the window from its skin, fills in the texts, centres and shows it. False with a
    // readable error when the skin cannot be loaded.
    bool Create(std::string& error);

    // Empty texts keep the skin's "确定" and "取消".
    void SetOkText(const std::u16string& text);
    void SetCancelText(const std::u16string& text);
    void ShowCloseButton(bool show);
    // Hiding the cell hides the cancel button with it.
    void ShowCancelCell(bool show);

    // 1 for OK, 2 for cancel or the title-bar close, or what Close was given. A quit request
    // that ends the loop first counts as cancel.
    int RunModal();
    // Any thread: ends the box with result.
    void Close(int result) { m_window.Close(result); }

    ui::CWindow& window() { return m_window; }

private:
    void InitWindow();
    void Notify(const ui::Notification& notification);

    ui::CWindow m_window;
    const ui::CWindow* m_owner;
    std::u16string m_text;
    std::u16string m_title;
    std::u16string m_code;
    std::u16string m_skinFile;
};
