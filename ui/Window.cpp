#include "ui/Window.h"

#include <algorithm>
#include <cassert>

#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"

namespace ui {
namespace {

// Control timers share the message window with the owner's own window timers (small ids).
constexpr platform::UINT_PTR kFirstControlTimerId = 0x10000;

}  // namespace

CWindow::CWindow(IWindowBackend& backend)
    : m_backend(backend), m_nextTimerId(kFirstControlTimerId) {
    assert(IsOnMainThread());
}

CWindow::~CWindow() {
    assert(IsOnMainThread());
    if (m_skin.root)
        m_skin.root->SetObserver(nullptr);
    if (m_nativeCreated && !m_closed)
        m_backend.DestroyNativeWindow(*this);
    if (m_hwnd != nullptr)
        platform::DestroyWindow(m_hwnd);
}

bool CWindow::Create(const std::string& skinPath, std::string& error) {
    Skin skin;
    if (!LoadSkinFile(skinPath, skin, error)) {
        LOG(LOG_ERROR, u"skin %s: %s", skinPath, error);
        return false;
    }
    return Create(std::move(skin), error);
}

bool CWindow::Create(Skin skin, std::string& error) {
    assert(IsOnMainThread());
    if (m_hwnd != nullptr) {
        error = "the window exists already";
        return false;
    }
    if (!platform::RegisterWindowClass(skin.className, &CWindow::WindowProc) &&
        platform::GetLastMessageLoopError() != platform::ERROR_CLASS_ALREADY_EXISTS) {
        error = "cannot register the window class";
        return false;
    }
    m_hwnd = platform::CreateMessageWindow(skin.className, this);
    if (m_hwnd == nullptr) {
        error = "cannot create the message window (not on the main thread?)";
        return false;
    }
    m_skin = std::move(skin);
    m_rect = UiRect{0, 0, m_skin.size.cx, m_skin.size.cy};
    m_skin.root->SetObserver(this);
    if (!m_backend.CreateNativeWindow(*this)) {
        error = "the backend cannot create the window";
        return false;
    }
    m_nativeCreated = true;
    return true;
}

CControl* CWindow::FindControl(std::u16string_view name) const {
    return m_skin.root ? m_skin.root->FindControl(name) : nullptr;
}

void CWindow::SendNotify(CControl* sender, std::u16string_view type, uintptr_t wParam) {
    assert(IsOnMainThread());
    if (m_notify)
        m_notify(Notification{std::u16string(type), sender, wParam});
}

bool CWindow::SetTimer(CControl* control, uintptr_t id, uint32_t elapseMs) {
    assert(IsOnMainThread());
    if (control == nullptr || m_hwnd == nullptr)
        return false;
    auto found = std::find_if(m_timers.begin(), m_timers.end(), [&](const ControlTimer& timer) {
        return timer.control == control && timer.id == id;
    });
    platform::UINT_PTR windowTimerId =
        found != m_timers.end() ? found->windowTimerId : m_nextTimerId++;
    if (platform::SetTimer(m_hwnd, windowTimerId, elapseMs, nullptr) == 0)
        return false;
    if (found == m_timers.end())
        m_timers.push_back(ControlTimer{control, id, windowTimerId});
    return true;
}

bool CWindow::KillTimer(CControl* control, uintptr_t id) {
    assert(IsOnMainThread());
    auto found = std::find_if(m_timers.begin(), m_timers.end(), [&](const ControlTimer& timer) {
        return timer.control == control && timer.id == id;
    });
    if (found == m_timers.end())
        return false;
    platform::KillTimer(m_hwnd, found->windowTimerId);
    m_timers.erase(found);
    return true;
}

void CWindow::ShowWindow(bool show) {
    assert(IsOnMainThread());
    if (m_closed || !m_nativeCreated)
        return;
    m_visible = show;
    m_backend.ShowNativeWindow(*this, show);
}

void CWindow::MoveWindow(const UiRect& rect) {
    assert(IsOnMainThread());
    if (m_closed || !m_nativeCreated)
        return;
    m_rect = rect;
    m_backend.MoveNativeWindow(*this, rect);
}

void CWindow::CenterWindow(const CWindow* owner) {
    assert(IsOnMainThread());
    const UiRect area = m_backend.GetWorkArea();
    const UiRect around = owner != nullptr && owner->IsVisible() ? owner->GetWindowRect() : area;
    const int width = m_rect.Width();
    const int height = m_rect.Height();
    // Over an owner near an edge the box would leave the screen: the work area wins.
    const int left = std::clamp(around.left + (around.Width() - width) / 2, area.left,
                                std::max(area.left, area.right - width));
    const int top = std::clamp(around.top + (around.Height() - height) / 2, area.top,
                               std::max(area.top, area.bottom - height));
    MoveWindow(UiRect{left, top, left + width, top + height});
}

void CWindow::Minimize() {
    assert(IsOnMainThread());
    if (m_closed || !m_nativeCreated)
        return;
    m_backend.MinimizeNativeWindow(*this);
}

void CWindow::SetTitle(std::u16string_view title) {
    assert(IsOnMainThread());
    m_title = title;
    if (m_nativeCreated && !m_closed) {
        m_backend.SetNativeTitle(*this, title);
    }
}

void CWindow::Close(int result) {
    // Widening through intptr_t keeps the sign: -1 survives the trip through wParam, and
    // HandleMessage casts it back the same way.
    platform::PostMessage(m_hwnd, platform::WM_CLOSE,
                          static_cast<platform::WPARAM>(static_cast<intptr_t>(result)), 0);
}

void CWindow::RequestClose() {
    platform::PostMessage(m_hwnd, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
}

int CWindow::RunModal() {
    assert(IsOnMainThread());
    if (!platform::RunMessageLoopUntil([this] { return m_closed; }))
        return -1;
    return m_result;
}

platform::LRESULT CWindow::WindowProc(platform::HWND hwnd, platform::UINT message,
                                      platform::WPARAM wParam, platform::LPARAM lParam) {
    // The callback is static, so the object is found through the window's user data; without any,
    // the message is ignored.
    if (auto* window = static_cast<CWindow*>(platform::GetWindowUserData(hwnd))) {
        window->HandleMessage(message, wParam, lParam);
    }
    return 0;
}

void CWindow::HandleMessage(platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam) {
    // Ids from 0x10000 up belong to controls and never reach the owner's handler; smaller ones are
    // the owner's own timers and do. A control timer message still queued after closing finds
    // m_timers empty and does nothing.
    if (message == platform::WM_TIMER && wParam >= kFirstControlTimerId) {
        OnTimer(wParam);
        return;
    }
    if (message == platform::WM_DESTROY || m_closed)
        return;
    if (m_onMessage && m_onMessage(message, wParam, lParam))
        return;
    if (message == platform::WM_CLOSE) {
        FinishClose(static_cast<int>(static_cast<intptr_t>(wParam)));
    } else if (message == platform::WM_SYSCOMMAND && wParam == platform::SC_CLOSE) {
        OnCloseRequest();
    }
}

void CWindow::OnCloseRequest() {
    if (FindControl(u"btn_close") == nullptr) {
        Close(0);
        return;
    }
    ClickIfClickable(u"btn_close");
}

void CWindow::ClickIfClickable(std::u16string_view name) {
    CControl* button = FindControl(name);
    // What the person could not click is not clicked for them either.
    if (button != nullptr && button->IsShown() && button->IsEnabled())
        SendNotify(button, u"click");
}

void CWindow::OnTimer(platform::UINT_PTR windowTimerId) {
    for (const ControlTimer& timer : m_timers) {
        if (timer.windowTimerId == windowTimerId) {
            // Returning straight after the notification matters: the handler may set or kill
            // timers, which changes the vector this loop walks.
            SendNotify(timer.control, u"timer", timer.id);
            return;
        }
    }
}

// The closed state and the result are recorded before the backend and the final handler run, so
// calls they make back into the window already see it closed. The final handler comes last and
// nothing of the window is touched after it.
void CWindow::FinishClose(int result) {
    for (const ControlTimer& timer : m_timers)
        platform::KillTimer(m_hwnd, timer.windowTimerId);
    m_timers.clear();
    m_visible = false;
    m_closed = true;
    m_result = result;
    m_backend.DestroyNativeWindow(*this);
    if (m_onFinal)
        m_onFinal();
}

void CWindow::OnControlChanged(CControl& control) {
    if (m_nativeCreated && !m_closed)
        m_backend.Invalidate(*this, control);
}

}  // namespace ui
