// The installer's one message box: a title, a text, an optional code line, an OK button and a
// cancel button, always run modally. Another skin with the same names makes a box that asks
// for more (the proxy login's fields); the caller reads them from window(). Main thread only.
//
// The caller owns the box: it creates it, adjusts the buttons, runs it and then drops it. A
// caller that closes a running box from elsewhere keeps a pointer only while RunModal runs.
#pragma once

#include <string>

#include "ui/Window.h"

// What a box says, in the order it is read: the title bar, the text, the code line at the
// bottom left (empty: none), and the two buttons (empty: the skin's "确定" and "取消"). Callers
// name the fields they fill ({.title = ..., .text = ...}); the rest stay empty.
struct MessageBoxText {
    std::u16string title{};
    std::u16string text{};
    std::u16string code{};
    std::u16string okText{};
    std::u16string cancelText{};
};

class CMsgBoxDlg {
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    // A box with an owner is centred over it; without one (the second instance's notice) over
    // the screen. The owner must outlive the box.
    CMsgBoxDlg(ui::IWindowBackend& backend, MessageBoxText text, const ui::CWindow* owner = nullptr,
               std::u16string skinFile = GetSkinFile());

    static std::u16string GetWindowClassName() { return u"norvoim"; }
    static std::u16string GetSkinFile() { return u"MessageBox.xml"; }

    // Builds the window from its skin, fills in the texts (the button texts only when not
    // empty), centres and shows it. False with a readable error when the skin cannot be loaded.
    bool Create(std::string& error);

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
    MessageBoxText m_text;
    std::u16string m_skinFile;
};
