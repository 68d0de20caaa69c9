/*
 * Maps a skin file name to XML text compiled into the program and parses it into a skin. Names
 * match exactly, including case; an unknown one yields empty text, which the loader reports as an
 * error.
 */
#include "app/SkinResources.h"

#include "SkinResourcesData.h"

std::string_view BuiltInSkinText(std::u16string_view fileName) {
    if (fileName == u"InstallPackages.xml") {
        return kx::skin::kInstallPackages;
    }
    if (fileName == u"MessageBox.xml") {
        return kx::skin::kMessageBox;
    }
    return {};
}

bool LoadBuiltInSkin(std::u16string_view fileName, ui::Skin& skin, std::string& error) {
    const std::string_view text = BuiltInSkinText(fileName);
    if (text.empty()) {
        error = "no built-in skin of that name";
        return false;
    }
    return ui::LoadSkinText(text, skin, error);
}
