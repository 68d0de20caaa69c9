// The arithmetic of the progress page: one bar for the whole install (the download fills the
// first 90 %, verification and the install counter share the rest), the percent bubble above
// it and the install counter that stands in for the installer's missing progress.
// Stateless; the window applies the results.
#pragma once

#include <cstdint>
#include <string>

#include "ui/UiRect.h"

namespace install_progress {

inline constexpr int kCounterEnd = 450;

// Width in pixels of the filled part of a bar barPixels wide; 0 while total is 0 or less.
int BarWidth(int barPixels, int64_t total, int64_t complete, int32_t fakeProgress,
             int32_t hashPercent);
// The download's whole percent (0 while total is 0 or less).
int DownloadPercent(int64_t total, int64_t complete);

struct Bubble {
    bool shown = false;
    ui::UiRect rect;  // in window coordinates
    std::u16string text;
};
// The bubble over the end of the bar in a window windowHeight high: hidden while the bar is
// 14 pixels or narrower or the percent is 0.
Bubble PlaceBubble(int barWidth, int percent, int windowHeight);

// The bar's picture: the fore image cut to barWidth.
std::u16string BarImage(int barWidth);

// One tick of the install counter: 3 a tick, slowing to 2 above 225 and 1 above 337, and 9
// a tick once the installer has ended and the launcher waits for the bar.
int32_t AdvanceCounter(int32_t value, bool finishing);

}  // namespace install_progress
