// The image strings controls carry (bkimage, normalimage, ...): either a bare file name or
// key='value' pairs: file='a.png' source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b'.
// source is the part of the picture used, dest where it is drawn inside the control, corner
// the nine-patch borders that are not stretched.
#pragma once

#include <string>
#include <string_view>

#include "ui/UiRect.h"

namespace ui {

struct ImageAttribute {
    std::u16string text;  // as given, so readers can compare with what the code set
    std::u16string file;
    bool hasSource = false;
    UiRect source;
    bool hasDest = false;
    UiRect dest;
    bool hasCorner = false;
    UiRect corner;
};

// False (out untouched) for an unknown key, a missing quote or a malformed rectangle. An
// empty or blank text is valid and means "no image".
bool ParseImageAttribute(std::u16string_view text, ImageAttribute& out);

}  // namespace ui
