#include "app/WindowBackendChoice.h"

#include "ui/HeadlessBackend.h"

WindowBackendChoice ChooseWindowBackend(const StartupOptions&) {
    // Only the headless backend exists so far; a screen backend plugs in here.
    return WindowBackendChoice{std::make_unique<ui::CHeadlessBackend>(), false};
}
