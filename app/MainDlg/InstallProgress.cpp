/*
 * Turns the byte counts, the hash percent and the install counter into the bar's width, the bubble
 * and the image text. Nothing is kept between calls: the caller holds the counter and passes the
 * bar's width on to PlaceBubble and BarImage.
 */
#include "app/MainDlg/InstallProgress.h"

#include "commonlib/util/Format.h"

namespace install_progress {
namespace {

constexpr int kBubbleHalfWidth = 14;
constexpr int kSlowDown = 225;
constexpr int kSlowerDown = 337;

float Ratio(int64_t total, int64_t complete) {
    return static_cast<float>(complete) / static_cast<float>(total);
}

}  // namespace

int BarWidth(int barPixels, int64_t total, int64_t complete, int32_t fakeProgress,
             int32_t hashPercent) {
    if (total <= 0) {
        return 0;
    }
    const float ratio = Ratio(total, complete);
    // Verification and counter share the last tenth of the bar. With 470 pixels, a full download,
    // hashPercent 100 and the counter at 0, inner is 0.1 and the width is 423 + 4.7, cut to 427.
    const float inner =
        static_cast<float>(fakeProgress * 0.9 / kCounterEnd + hashPercent * 0.1 / 100);
    return static_cast<int>(0.9 * barPixels * ratio + 0.1 * barPixels * inner);
}

int DownloadPercent(int64_t total, int64_t complete) {
    return total <= 0 ? 0 : static_cast<int>(Ratio(total, complete) * 100);
}

Bubble PlaceBubble(int barWidth, int percent, int windowHeight) {
    Bubble bubble;
    if (barWidth <= kBubbleHalfWidth || percent <= 0) {
        return bubble;
    }
    bubble.shown = true;
    bubble.rect = ui::UiRect{barWidth - kBubbleHalfWidth, windowHeight - 34,
                             barWidth + kBubbleHalfWidth, windowHeight - 11};
    bubble.text = FormatWide(u"%d%%", percent);
    return bubble;
}

std::u16string BarImage(int barWidth) {
    return FormatWide(u" file='progress_fore.png' source='0,10,470,16'  dest='0,0,%d,6' ",
                      barWidth);
}

// The step is added before the thresholds are tested: 223 becomes 226, which is above 225, so 225
// is returned. Nothing stops the value at kCounterEnd: 448 while finishing gives 457.
int32_t AdvanceCounter(int32_t value, bool finishing) {
    value += 3;
    if (finishing) {
        value += 6;
    } else if (value > kSlowerDown) {
        value -= 2;
    } else if (value > kSlowDown) {
        value -= 1;
    }
    return value;
}

}  // namespace install_progress
