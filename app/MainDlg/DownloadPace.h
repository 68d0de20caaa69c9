// The speed and the time left that the progress page shows, from the download's reports of
// once a second: the speed is smoothed over the last few seconds (an exponential moving
// average), and the time left is the bytes still to fetch at that speed. Stateless; the window
// keeps the estimate from one report to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace download_pace {

// The weight of the newest report in the estimate: a change of speed shows within a few
// seconds, a second's dip does not make the time left jump.
inline constexpr double kNewestWeight = 0.3;
// Longer than this is no time left worth showing: the speed is as good as unknown.
inline constexpr int64_t kLongestShownSeconds = 100 * 3600;

struct SpeedEstimate {
    double bytesPerSecond = 0;
    bool known = false;  // a report with bytes in it has come

    bool operator==(const SpeedEstimate&) const = default;
};

// The estimate once the next report (bytes a second) is in. Reports of 0 before the first
// bytes (the sources still connecting) leave the speed unknown; later ones pull it down.
SpeedEstimate Smooth(const SpeedEstimate& estimate, uint32_t reportedSpeed);

// Whole seconds until the rest is in at the estimated speed, rounded up; none while the total
// or the speed is unknown, or the speed is too low for an answer (see kLongestShownSeconds).
std::optional<int64_t> SecondsLeft(const SpeedEstimate& estimate, int64_t total, int64_t complete);

// "45秒", "2分05秒", "1小时02分"; "--" for none.
std::u16string TimeLeftText(std::optional<int64_t> seconds);

// The progress page's line: the speed in the size texts of the folder check, then the time
// left: "1.50MB/s    剩余时间：2分05秒".
std::u16string PaceText(const SpeedEstimate& estimate, int64_t total, int64_t complete);

// What the line says while the download is paused.
inline constexpr char16_t kPausedText[] = u"已暂停";

}  // namespace download_pace
