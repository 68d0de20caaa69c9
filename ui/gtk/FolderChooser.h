// GTK's folder chooser for the install folder browser.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace ui {

// Runs the chooser modally over parent, opened at folder (Windows form) when that maps to
// an existing host folder. On true folder holds the choice in Windows form; false when the
// person cancels or picks a folder on no mapped drive.
bool ChooseFolder(GtkWindow* parent, std::u16string& folder);

}  // namespace ui
