// The skins and their pictures as the program carries them: a GResource bundle compiled in
// at build time (skin.gresource.xml.in), so an installed program needs no files beside it.
#pragma once

#include <string>
#include <string_view>

#include "ui/Skin.h"

namespace ui {

// The resource folder of the bundle, "/org/norvo/installer/skin/"; skins and pictures sit
// in it by their file names.
std::string SkinBundleFolder();

// The resource folder of the program's icon, laid out as the hicolor theme
// ("/org/norvo/installer/icons", holding SIZE/apps/<desktop id>.png).
std::string IconBundleFolder();

// Loads a skin file of the bundle ("InstallPackages.xml"). False with a readable error.
bool LoadBundledSkin(std::string_view fileName, Skin& skin, std::string& error);

// The bytes of a bundled file; false when the bundle has no such file.
bool ReadBundledFile(std::string_view fileName, std::string& bytes);

}  // namespace ui
