#include "app/MainDlg/DownloadPace.h"

#include <cmath>

#include "commonlib/util/Format.h"
#include "commonlib/util/SizeTimeTexts.h"

namespace download_pace {

SpeedEstimate Smooth(const SpeedEstimate& estimate, uint32_t reportedSpeed) {
    const double sample = static_cast<double>(reportedSpeed);
    if (!estimate.known) {
        return reportedSpeed == 0 ? estimate : SpeedEstimate{sample, true};
    }
    return SpeedEstimate{
        estimate.bytesPerSecond + kNewestWeight * (sample - estimate.bytesPerSecond), true};
}

std::optional<int64_t> SecondsLeft(const SpeedEstimate& estimate, int64_t total, int64_t complete) {
    if (total <= 0) {
        return std::nullopt;
    }
    if (complete >= total) {
        return 0;
    }
    if (!estimate.known || estimate.bytesPerSecond <= 0) {
        return std::nullopt;
    }
    const double seconds =
        std::ceil(static_cast<double>(total - complete) / estimate.bytesPerSecond);
    if (seconds > static_cast<double>(kLongestShownSeconds)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

std::u16string TimeLeftText(std::optional<int64_t> seconds) {
    if (!seconds) {
        return u"--";
    }
    const int64_t s = *seconds;
    if (s < 60) {
        return FormatWide(u"%lld秒", s);
    }
    if (s < 3600) {
        return FormatWide(u"%lld分%02lld秒", s / 60, s % 60);
    }
    return FormatWide(u"%lld小时%02lld分", s / 3600, s % 3600 / 60);
}

std::u16string PaceText(const SpeedEstimate& estimate, int64_t total, int64_t complete) {
    const uint64_t speed = static_cast<uint64_t>(std::llround(estimate.bytesPerSecond));
    return FormatWide(u"%s/s    剩余时间：%s", FormatSize(speed, false),
                      TimeLeftText(SecondsLeft(estimate, total, complete)));
}

}  // namespace download_pace
