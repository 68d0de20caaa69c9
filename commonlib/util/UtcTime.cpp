/*
 * Converts between Unix seconds and one fixed-width UTC text through the C library's broken-down
 * time. Parsing goes from cheap to thorough: length and separators, then digits and field ranges,
 * and finally the calendar itself, by letting timegm normalise the date and comparing the result
 * with what was read.
 */
#include "commonlib/util/UtcTime.h"

#include <ctime>

namespace {

constexpr size_t kTextLength = 20;  // "YYYY-MM-DDTHH:MM:SSZ"

// The digits at [pos, pos + count) as a number; nothing when one is not a digit.
std::optional<int> Digits(std::string_view text, size_t pos, size_t count) {
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        // There is no bounds check here: the caller must have made sure that the text reaches pos
        // + count.
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string FormatUtcTime(int64_t unixSeconds) {
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
    // The length is compared first, which makes the fixed indexes here and in the Digits calls
    // valid.
    if (text.size() != kTextLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const std::optional<int> year = Digits(text, 0, 4), month = Digits(text, 5, 2),
                             day = Digits(text, 8, 2), hour = Digits(text, 11, 2),
                             minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    // The day has no upper limit here, since that depends on the month and year; the comparison
    // after timegm settles it.
    if (!year || !month || !day || !hour || !minute || !second || *year < 1970 || *month < 1 ||
        *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    std::tm parts{};
    // std::tm counts years from 1900 and months from 0, so January 2027 becomes 127 and 0.
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    const int64_t seconds = static_cast<int64_t>(timegm(&parts));
    // timegm carries 31 April into 1 May: a day the month does not have shows up here.
    if (parts.tm_mday != *day || parts.tm_mon != *month - 1) {
        return std::nullopt;
    }
    return seconds;
}
