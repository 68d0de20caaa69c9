// A skinned window: the control tree of one skin, a notification callback, timers on
// controls, modal runs and closing with a result.
//
// Threads: everything runs on the main thread (platform/MessageLoop.h) except Close(),
// which may be called from any thread while the window object lives: it posts the close
// request. The owner destroys the window on the main thread.
//
// Closing: Close(result) posts WM_CLOSE with the result as wParam. The message handler sees
// it first and may swallow it (return true); otherwise the window hides, tells the backend,
// runs the final handler and records the result, which ends a running RunModal.
//
// A close request of the window system (RequestClose) is not a close: it posts
// WM_SYSCOMMAND / SC_CLOSE, which the message handler also sees first, and then does what
// the skin's "btn_close" does when clicked. A skin without that control closes with 0; one
// whose close button is hidden or disabled ignores the request.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MessageLoop.h"
#include "ui/Control.h"
#include "ui/Skin.h"
#include "ui/WindowBackend.h"

namespace ui {

// The control notifications: "click", "textchanged", "timer" (wParam = the timer id).
struct Notification {
    std::u16string type;
    CControl* sender = nullptr;
    uintptr_t wParam = 0;
};

class CWindow : private IControlObserver {
public:
    using NotifyHandler = std::function<void(const Notification&)>;
    // Window messages (timers the owner set on GetHwnd(), WM_CLOSE, its own messages).
    // True: handled, the window does nothing more with it.
    using MessageHandler = std::function<bool(platform::UINT message, platform::WPARAM wParam,
                                              platform::LPARAM lParam)>;

    explicit CWindow(IWindowBackend& backend);
    ~CWindow();
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;

    // Loads the skin (host path), creates the message window that carries timers and posted
    // messages, and the backend's window, hidden, at (0, 0) with the skin's size. False with
    // a readable error; the window is then unusable.
    bool Create(const std::string& skinPath, std::string& error);
    // The same with an already loaded skin.
    bool Create(Skin skin, std::string& error);

    const Skin& GetSkin() const { return m_skin; }
    const std::u16string& GetClassName() const { return m_skin.className; }
    platform::HWND GetHwnd() const { return m_hwnd; }
    // Null when no control has that name: callers tolerate missing controls.
    CControl* FindControl(std::u16string_view name) const;
    CControl* GetRoot() const { return m_skin.root.get(); }

    void SetNotifyHandler(NotifyHandler handler) { m_notify = std::move(handler); }
    void SetMessageHandler(MessageHandler handler) { m_onMessage = std::move(handler); }
    void SetFinalHandler(std::function<void()> handler) { m_onFinal = std::move(handler); }

    // Delivers a notification to the notify handler now (also how code "sends a click").
    void SendNotify(CControl* sender, std::u16string_view type, uintptr_t wParam = 0);
    // A "click" of the button of that name, sent for the person only if they could click it
    // (shown and enabled).
    void ClickIfClickable(std::u16string_view name);

    // Sets or replaces timer id of the control: a "timer" notification every elapseMs.
    bool SetTimer(CControl* control, uintptr_t id, uint32_t elapseMs);
    bool KillTimer(CControl* control, uintptr_t id);

    void ShowWindow(bool show);
    bool IsVisible() const { return m_visible; }
    const UiRect& GetWindowRect() const { return m_rect; }
    void MoveWindow(const UiRect& rect);
    // Moves the window to the middle of its owner when one is given and shown, else of the
    // backend's work area; kept inside the work area either way.
    void CenterWindow(const CWindow* owner = nullptr);
    void Minimize();
    void SetTitle(std::u16string_view title);
    const std::u16string& GetTitle() const { return m_title; }
    IWindowBackend& GetBackend() const { return m_backend; }

    // Any thread.
    void Close(int result);
    // Any thread: the window system asks the window to close (see the top of this file).
    void RequestClose();
    // Main thread: runs a nested loop until the window closed; returns the result, or -1
    // when the loop ended by a quit request first.
    int RunModal();
    bool IsClosed() const { return m_closed; }
    int GetResult() const { return m_result; }

private:
    struct ControlTimer {
        CControl* control;
        uintptr_t id;
        platform::UINT_PTR windowTimerId;
    };

    static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message,
                                        platform::WPARAM wParam, platform::LPARAM lParam);
    void HandleMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
    void OnTimer(platform::UINT_PTR windowTimerId);
    void FinishClose(int result);
    void OnCloseRequest();
    void OnControlChanged(CControl& control) override;

    IWindowBackend& m_backend;
    Skin m_skin;
    platform::HWND m_hwnd = nullptr;
    std::u16string m_title;
    bool m_nativeCreated = false;
    UiRect m_rect;
    bool m_visible = false;
    bool m_closed = false;
    int m_result = 0;
    NotifyHandler m_notify;
    MessageHandler m_onMessage;
    std::function<void()> m_onFinal;
    std::vector<ControlTimer> m_timers;
    platform::UINT_PTR m_nextTimerId;
};

}  // namespace ui
