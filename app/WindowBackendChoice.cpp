#include "app/WindowBackendChoice.h"

#include "app/skin/SkinBundle.h"
#include "ui/HeadlessBackend.h"
#include "ui/gtk/GtkBackend.h"

WindowBackendChoice ChooseWindowBackend(const StartupOptions& options) {
    // Hidden mode never opens the display, so it also runs where there is none.
    if (!options.hidden && ui::StartGtk()) {
        return WindowBackendChoice{
            std::make_unique<ui::CGtkBackend>(ui::ImageFolder::Bundle(ui::SkinBundleFolder()),
                                              ui::IconBundleFolder()),
            true};
    }
    return WindowBackendChoice{std::make_unique<ui::CHeadlessBackend>(), false};
}
