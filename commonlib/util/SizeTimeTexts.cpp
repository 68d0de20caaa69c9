#include "commonlib/util/SizeTimeTexts.h"

#include <ctime>
#include <mutex>

#include "commonlib/util/Format.h"

std::u16string FormatSize(uint64_t bytes, bool spaced) {
    static constexpr const char16_t* kSpaced[] = {u"%.0f B", u"%.2f KB", u"%.2f MB", u"%.2f GB",
                                                  u"%.2f TB"};
    static constexpr const char16_t* kPlain[] = {u"%.0fB", u"%.2fKB", u"%.2fMB", u"%.2fGB",
                                                 u"%.2fTB"};
    double divisor = 1;
    int index = 0;
    if (bytes >= 1000) {
        while (index < 4) {
            divisor *= 1024;
            ++index;
            if (static_cast<double>(bytes) < divisor * 1000) {
                break;
            }
        }
    }
    double shown = static_cast<double>(bytes) / divisor;
    return FormatWide(spaced ? kSpaced[index] : kPlain[index], shown);
}

std::u16string FormatLocalTime(int64_t seconds) {
    // std::localtime shares one result buffer; this lock guards it for the program's only
    // user (the platform clock uses localtime_r). platform/Time has no seconds-to-local-time
    // conversion yet; this would move there when it gets one.
    static std::mutex mutex;
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::tm* local = std::localtime(&time);
        if (!local) {
            return {};
        }
        parts = *local;
    }
    return FormatWide(u"%d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

int64_t FileTimeToUnixSeconds(int64_t fileTime) {
    return (fileTime - 116444736000000000LL) / 10000000LL;
}
