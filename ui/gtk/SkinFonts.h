// The skins name Windows fonts (宋体, 微软雅黑) in pixel sizes; here they become an installed
// font that holds the Chinese glyphs the texts need.
#pragma once

#include <pango/pango.h>

#include <memory>
#include <string>
#include <string_view>

#include "ui/Control.h"
#include "ui/Skin.h"

namespace ui {

using FontDescriptionPtr =
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

// A family list for Pango: the host font standing in for a Windows font name, with fallbacks.
std::string HostFontFamily(std::u16string_view skinFontName);

// The font of the control: its "font" attribute names a skin font id; without one (or an
// unknown id) the skin's default font.
FontDescriptionPtr ControlFont(const Skin& skin, const CControl& control);

}  // namespace ui
