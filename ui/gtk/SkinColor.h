// Colours as skins write them: "#AARRGGBB" (the alpha first) or "#RRGGBB".
#pragma once

#include <string_view>

namespace ui {

struct SkinColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
};

// False (out untouched) for anything else.
bool ParseSkinColor(std::u16string_view text, SkinColor& out);

}  // namespace ui
