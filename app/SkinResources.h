// The window skins built into the executable, so the installer needs no files beside it.
#pragma once

#include <string_view>

#include "ui/Skin.h"

// The XML text of a built-in skin file ("InstallPackages.xml", "MessageBox.xml"); empty for
// any other name.
std::string_view BuiltInSkinText(std::u16string_view fileName);

// Loads a built-in skin. False with a readable error for an unknown name or a bad skin.
bool LoadBuiltInSkin(std::u16string_view fileName, ui::Skin& skin, std::string& error);
