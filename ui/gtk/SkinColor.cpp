/*
 * Reads a colour written as # with six or eight hex digits into channels from 0 to 1, and leaves
 * out untouched when the text has another form.
 */
#include "ui/gtk/SkinColor.h"

#include <cstdint>

namespace ui {
namespace {

bool HexDigit(char16_t c, uint32_t& value) {
    if (c >= u'0' && c <= u'9')
        return value = c - u'0', true;
    if (c >= u'a' && c <= u'f')
        return value = c - u'a' + 10, true;
    if (c >= u'A' && c <= u'F')
        return value = c - u'A' + 10, true;
    return false;
}

}  // namespace

bool ParseSkinColor(std::u16string_view text, SkinColor& out) {
    if (text.empty() || text.front() != u'#' || (text.size() != 7 && text.size() != 9))
        return false;
    uint32_t value = 0;
    for (char16_t c : text.substr(1)) {
        uint32_t digit = 0;
        if (!HexDigit(c, digit))
            return false;
        // Eight digits just fill the 32 bits, alpha first: #80FF0000 gives alpha 128/255 and red
        // 1.0; six digits mean opaque.
        value = value << 4 | digit;
    }
    const bool hasAlpha = text.size() == 9;
    out.alpha = hasAlpha ? (value >> 24 & 0xff) / 255.0 : 1.0;
    out.red = (value >> 16 & 0xff) / 255.0;
    out.green = (value >> 8 & 0xff) / 255.0;
    out.blue = (value & 0xff) / 255.0;
    return true;
}

}  // namespace ui
