// The GTK backend as the program's windows see it, plus a list of the windows it shows: a test
// finds a message box that the code under test creates and runs inside its own call, and
// reaches its controls on the screen.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "ui/Window.h"
#include "ui/gtk/GtkBackend.h"

class WatchedBackend final : public ui::IWindowBackend {
public:
    explicit WatchedBackend(ui::CGtkBackend& gtk) : m_gtk(gtk) {}

    // The shown window of that class most recently shown; null when none is shown.
    ui::CWindow* FindShown(std::u16string_view className) const {
        for (auto it = m_shown.rbegin(); it != m_shown.rend(); ++it) {
            if ((*it)->GetClassName() == className)
                return *it;
        }
        return nullptr;
    }

    bool CreateNativeWindow(ui::CWindow& window) override {
        return m_gtk.CreateNativeWindow(window);
    }
    void DestroyNativeWindow(ui::CWindow& window) override {
        Forget(window);
        m_gtk.DestroyNativeWindow(window);
    }
    void ShowNativeWindow(ui::CWindow& window, bool show) override {
        Forget(window);
        if (show)
            m_shown.push_back(&window);
        m_gtk.ShowNativeWindow(window, show);
    }
    void MoveNativeWindow(ui::CWindow& window, const ui::UiRect& rect) override {
        m_gtk.MoveNativeWindow(window, rect);
    }
    void Invalidate(ui::CWindow& window, ui::CControl& control) override {
        m_gtk.Invalidate(window, control);
    }
    void MinimizeNativeWindow(ui::CWindow& window) override { m_gtk.MinimizeNativeWindow(window); }
    void SetNativeTitle(ui::CWindow& window, std::u16string_view title) override {
        m_gtk.SetNativeTitle(window, title);
    }
    ui::UiRect GetWorkArea() const override { return m_gtk.GetWorkArea(); }
    bool BrowseForFolder(ui::CWindow& owner, std::u16string& folder) override {
        return m_gtk.BrowseForFolder(owner, folder);
    }

private:
    void Forget(const ui::CWindow& window) {
        m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), &window), m_shown.end());
    }

    ui::CGtkBackend& m_gtk;
    std::vector<ui::CWindow*> m_shown;
};
