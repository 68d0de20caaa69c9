/*
 * Builds the Pango description for a control's text. ControlFont finds the skin font with
 * FindFont, turns its name into a family list with HostFontFamily and adds a pixel size. When no
 * skin font is found, an empty name and the fallback size fill the gaps, and the caller owns the
 * result.
 */
#include "ui/gtk/SkinFonts.h"

#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

// fonts-wqy-microhei, which scripts/setup installs, covers the simplified Chinese texts.
constexpr char kCjkFamily[] = "WenQuanYi Micro Hei";
constexpr int kFallbackPixelSize = 12;

// An id match returns at once while a default is only remembered, so a match later in the list
// still beats it. Of several defaults the last one counts; null means neither was found.
const SkinFont* FindFont(const Skin& skin, const CControl& control) {
    int id = 0;
    const bool named = ParseInt(control.GetAttribute(u"font"), id);
    const SkinFont* fallback = nullptr;
    for (const SkinFont& font : skin.fonts) {
        if (named && font.id == id)
            return &font;
        if (font.isDefault)
            fallback = &font;
    }
    return fallback;
}

}  // namespace

std::string HostFontFamily(std::u16string_view skinFontName) {
    // The Windows Chinese fonts are not on this system; their names go to the CJK font.
    static constexpr std::u16string_view kWindowsCjkFonts[] = {u"宋体", u"微软雅黑", u"黑体",
                                                               u"新宋体"};
    for (std::u16string_view windowsFont : kWindowsCjkFonts) {
        if (skinFontName == windowsFont)
            return std::string(kCjkFamily) + ",sans-serif";
    }
    if (skinFontName.empty())
        return std::string(kCjkFamily) + ",sans-serif";
    return WideToUtf8(skinFontName) + "," + kCjkFamily + ",sans-serif";
}

FontDescriptionPtr ControlFont(const Skin& skin, const CControl& control) {
    FontDescriptionPtr description(pango_font_description_new(), &pango_font_description_free);
    const SkinFont* font = FindFont(skin, control);
    const std::string family = HostFontFamily(font ? font->name : u"");
    pango_font_description_set_family(description.get(), family.c_str());
    const int pixels = font && font->size > 0 ? font->size : kFallbackPixelSize;
    // Absolute sizes are given in Pango units, so 12 pixels become 12 * 1024 = 12288 and do not
    // scale with the screen's dpi.
    pango_font_description_set_absolute_size(description.get(), pixels * PANGO_SCALE);
    return description;
}

}  // namespace ui
