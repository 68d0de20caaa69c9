// The backend without a screen: hidden mode runs on it, and tests drive windows through it
// as a person would (click, type) and read back what would be drawn. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Window.h"

namespace ui {

class CHeadlessBackend final : public IWindowBackend {
public:
    bool CreateNativeWindow(CWindow& window) override;
    void DestroyNativeWindow(CWindow& window) override;
    void ShowNativeWindow(CWindow& window, bool show) override;
    void MoveNativeWindow(CWindow& window, const UiRect& rect) override;
    void Invalidate(CWindow& window, CControl& control) override;
    void MinimizeNativeWindow(CWindow& window) override;
    void SetNativeTitle(CWindow&, std::u16string_view) override {}
    UiRect GetWorkArea() const override;
    bool BrowseForFolder(CWindow& owner, std::u16string& folder) override;

    // What the next folder browser returns: a folder, or cancel when none is set.
    void SetFolderChoice(std::optional<std::u16string> folder) {
        m_folderChoice = std::move(folder);
    }
    int GetBrowseCount() const { return m_browseCount; }
    int GetMinimizeCount(const CWindow& window) const;

    // The most recently created open window of that class, null if none (a modal box the
    // code under test created itself).
    CWindow* FindWindow(std::u16string_view className) const;

    // A person's click: only on a shown, enabled control. An option toggles its selection
    // first. Then the "click" notification. False when there is no such clickable control.
    bool Click(CWindow& window, std::u16string_view name);
    // Typing into a shown edit: replaces its text, then "textchanged". False if not possible.
    bool TypeText(CWindow& window, std::u16string_view name, std::u16string_view text);
    // Return pressed in a shown edit: "return". False if not possible.
    bool PressReturn(CWindow& window, std::u16string_view name);

    // Read-backs; empty / false / zero for a missing control.
    std::u16string GetText(const CWindow& window, std::u16string_view name) const;
    bool IsShown(const CWindow& window, std::u16string_view name) const;
    UiRect GetPos(const CWindow& window, std::u16string_view name) const;
    std::u16string GetImageText(const CWindow& window, std::u16string_view name,
                                std::u16string_view attribute) const;
    int GetValue(const CWindow& window, std::u16string_view name) const;
    // How many redraws the window asked for since it was created.
    int GetInvalidateCount(const CWindow& window) const;

private:
    struct WindowState {
        CWindow* window;
        int invalidations;
        int minimizations;
    };
    const WindowState* Find(const CWindow& window) const;
    static CControl* Shown(const CWindow& window, std::u16string_view name);
    // A shown, enabled edit of that name; null if none.
    static CControl* TypableEdit(const CWindow& window, std::u16string_view name);

    std::vector<WindowState> m_windows;
    std::optional<std::u16string> m_folderChoice;
    int m_browseCount = 0;
};

}  // namespace ui
