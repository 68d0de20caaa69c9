// Rectangles and number lists as the skin and the code write them ("l,t,r,b", "w,h").
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Left, top, right, bottom in pixels; right and bottom are exclusive.
struct UiRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const UiRect&) const = default;
};

struct UiSize {
    int cx = 0;
    int cy = 0;
    bool operator==(const UiSize&) const = default;
};

// "a,b,c,d" (spaces around numbers allowed). False, out untouched, for anything else.
bool ParseRect(std::u16string_view text, UiRect& out);
// "a,b".
bool ParseSize(std::u16string_view text, UiSize& out);
// A decimal integer with an optional sign, nothing else.
bool ParseInt(std::u16string_view text, int& out);

std::u16string RectToText(const UiRect& rect);

}  // namespace ui
