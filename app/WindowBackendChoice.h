// The one place that decides what draws the installer's windows.
#pragma once

#include <memory>

#include "app/StartupOptions.h"
#include "ui/WindowBackend.h"

struct WindowBackendChoice {
    std::unique_ptr<ui::IWindowBackend> backend;
    // False when nobody can see or answer a window (the headless backend): boxes that only
    // inform the person are then logged instead of shown.
    bool interactive = false;
};

// Hidden mode never needs a screen.
WindowBackendChoice ChooseWindowBackend(const StartupOptions& options);
