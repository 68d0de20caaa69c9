/*
 * Stands in for a screen by keeping one record per created window, in creation order, with counts
 * of redraw and minimize requests. Click, TypeText and PressReturn find a control by name, refuse
 * what a person could not reach, change the control where needed and then notify the window. The
 * read-backs take their answers from the control tree or from the records, so nothing is ever
 * drawn.
 */
#include "ui/HeadlessBackend.h"

#include <algorithm>
#include <cassert>

#include "commonlib/thread/MainThreadTask.h"

namespace ui {

// Only the window's address is kept, so DestroyNativeWindow must be called before the window
// object goes. Counts start at zero for each creation.
bool CHeadlessBackend::CreateNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    m_windows.push_back(WindowState{&window, 0, 0});
    return true;
}

// The counts go with the record, so the count getters return 0 from then on. A window that was
// never created is ignored.
void CHeadlessBackend::DestroyNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    std::erase_if(m_windows, [&](const WindowState& state) { return state.window == &window; });
}

// Showing leaves no record, so FindWindow also finds windows that were never shown.
void CHeadlessBackend::ShowNativeWindow(CWindow&, bool) {}

void CHeadlessBackend::MoveNativeWindow(CWindow&, const UiRect&) {}

// Counts requests, not distinct controls: two changes to one label add 2. A window without a
// record is not counted.
void CHeadlessBackend::Invalidate(CWindow& window, CControl&) {
    assert(IsOnMainThread());
    for (WindowState& state : m_windows) {
        if (state.window == &window)
            ++state.invalidations;
    }
}

void CHeadlessBackend::MinimizeNativeWindow(CWindow& window) {
    assert(IsOnMainThread());
    for (WindowState& state : m_windows) {
        if (state.window == &window)
            ++state.minimizations;
    }
}

UiRect CHeadlessBackend::GetWorkArea() const {
    // A common desktop size, so centring gives the positions a person would see.
    return UiRect{0, 0, 1920, 1040};
}

bool CHeadlessBackend::BrowseForFolder(CWindow&, std::u16string& folder) {
    assert(IsOnMainThread());
    // Counted before the choice is looked at, so cancelled calls count too.
    ++m_browseCount;
    if (!m_folderChoice)
        return false;
    // The choice is copied, not used up: later calls return the same folder until SetFolderChoice
    // changes it. On cancel, folder is left as it was.
    folder = *m_folderChoice;
    return true;
}

int CHeadlessBackend::GetMinimizeCount(const CWindow& window) const {
    const WindowState* state = Find(window);
    return state ? state->minimizations : 0;
}

CWindow* CHeadlessBackend::FindWindow(std::u16string_view className) const {
    // Searches from the newest record back, so of two open windows of one class the later one is
    // found.
    auto found = std::find_if(m_windows.rbegin(), m_windows.rend(), [&](const WindowState& s) {
        return s.window->GetClassName() == className;
    });
    return found == m_windows.rend() ? nullptr : found->window;
}

bool CHeadlessBackend::Click(CWindow& window, std::u16string_view name) {
    assert(IsOnMainThread());
    CControl* control = Shown(window, name);
    if (control == nullptr || !control->IsEnabled())
        return false;
    // The toggle comes before the notification, so a handler reading IsSelected sees the new
    // state: an unselected option already reads true when "click" arrives.
    if (control->GetKind() == ControlKind::Option)
        control->Selected(!control->IsSelected());
    // Neither control nor window is used after this call, which matters if a handler closes the
    // window. True means the click was sent, not that anything handled it.
    window.SendNotify(control, u"click");
    return true;
}

// The shared gate of TypeText and PressReturn: a label, a hidden edit or a disabled one gives
// null.
CControl* CHeadlessBackend::TypableEdit(const CWindow& window, std::u16string_view name) {
    CControl* control = Shown(window, name);
    return control != nullptr && control->GetKind() == ControlKind::Edit && control->IsEnabled()
               ? control
               : nullptr;
}

bool CHeadlessBackend::TypeText(CWindow& window, std::u16string_view name,
                                std::u16string_view text) {
    assert(IsOnMainThread());
    CControl* control = TypableEdit(window, name);
    if (control == nullptr) {
        return false;
    }
    // Typing the text already held changes nothing in the control, yet "textchanged" is still
    // sent.
    control->SetText(text);
    window.SendNotify(control, u"textchanged");
    return true;
}

// Sends the notification only; the edit's text stays as it is.
bool CHeadlessBackend::PressReturn(CWindow& window, std::u16string_view name) {
    assert(IsOnMainThread());
    CControl* control = TypableEdit(window, name);
    if (control == nullptr) {
        return false;
    }
    window.SendNotify(control, u"return");
    return true;
}

// Looks the control up without asking whether it is shown, so text on a hidden page can be read
// too.
std::u16string CHeadlessBackend::GetText(const CWindow& window, std::u16string_view name) const {
    CControl* control = window.FindControl(name);
    return control ? control->GetText() : std::u16string();
}

bool CHeadlessBackend::IsShown(const CWindow& window, std::u16string_view name) const {
    return Shown(window, name) != nullptr;
}

UiRect CHeadlessBackend::GetPos(const CWindow& window, std::u16string_view name) const {
    CControl* control = window.FindControl(name);
    return control ? control->GetPos() : UiRect{};
}

// Returns the image string as it was given, not just the file name. An image cleared with a blank
// text reads as empty, like one never set.
std::u16string CHeadlessBackend::GetImageText(const CWindow& window, std::u16string_view name,
                                              std::u16string_view attribute) const {
    CControl* control = window.FindControl(name);
    const ImageAttribute* image = control ? control->GetImage(attribute) : nullptr;
    return image ? image->text : std::u16string();
}

// A result of 0 can mean a missing control as well as a real value of 0.
int CHeadlessBackend::GetValue(const CWindow& window, std::u16string_view name) const {
    CControl* control = window.FindControl(name);
    return control ? control->GetValue() : 0;
}

int CHeadlessBackend::GetInvalidateCount(const CWindow& window) const {
    const WindowState* state = Find(window);
    return state ? state->invalidations : 0;
}

// The pointer leads into m_windows and is good only until a window is created or destroyed, so
// callers read it at once.
const CHeadlessBackend::WindowState* CHeadlessBackend::Find(const CWindow& window) const {
    auto found = std::find_if(m_windows.begin(), m_windows.end(),
                              [&](const WindowState& state) { return state.window == &window; });
    return found == m_windows.end() ? nullptr : &*found;
}

CControl* CHeadlessBackend::Shown(const CWindow& window, std::u16string_view name) {
    CControl* control = window.FindControl(name);
    return control && control->IsShown() ? control : nullptr;
}

}  // namespace ui
