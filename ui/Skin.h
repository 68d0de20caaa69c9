// A loaded skin: the window's own settings and its control tree.
//
// Skin format (our own): a root element <Window class="..." size="w,h" .../> with <Font>
// elements (id, name, size, default="true") and one control element, the root of the tree.
// Control elements: Control, Container, VerticalLayout, HorizontalLayout, TabLayout, Label,
// Button, Option, Edit, Progress; their attributes are those of CControl::SetAttribute.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Control.h"
#include "ui/UiRect.h"

namespace ui {

struct SkinFont {
    int id = 0;
    std::u16string name;
    int size = 0;
    bool isDefault = false;
};

struct Skin {
    std::u16string className;  // the window class the code expects, "class" of <Window>
    UiSize size;
    UiSize minSize;
    UiSize maxSize;
    UiRect caption;                                             // draggable area
    std::map<std::u16string, std::u16string> windowAttributes;  // every <Window> attribute
    std::vector<SkinFont> fonts;
    std::unique_ptr<CControl> root;
};

// Loads a skin file (host path). False with a readable error for malformed XML, an unknown
// element, a bad attribute value, or a skin without class, size or root control.
bool LoadSkinFile(const std::string& hostPath, Skin& skin, std::string& error);
// The same from XML text in memory (resources, tests).
bool LoadSkinText(std::string_view xmlText, Skin& skin, std::string& error);

}  // namespace ui
