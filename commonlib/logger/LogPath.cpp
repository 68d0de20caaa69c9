/*
 * Fixes the run's time stamp and log path in function-local statics, whose initialisation is
 * thread-safe, so later calls return the same strings even if another folder is passed.
 */
#include "commonlib/logger/LogPath.h"

#include "commonlib/util/CommonUtils.h"
#include "platform/Time.h"

const std::u16string& GetRunStamp() {
    static const std::u16string stamp = [] {
        platform::LocalTime t = platform::GetLocalTime();
        return FormatWide(u"%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    }();
    return stamp;
}

const std::u16string& GetLogFilePath(std::u16string_view folder) {
    static const std::u16string path =
        FormatWide(u"%s\\mini_downloader%s.kxelog", folder, GetRunStamp());
    return path;
}
