// The error report sink: failure reports of API commands (a retry is level 1, a final failure
// level 2, with a report code, the error kind and code of HttpBase.h and a message).
//
// A report is recorded only when the sink has an upload URL and a pending list; this program
// gives it neither and the sink has no upload of its own, so every report is formatted and
// then dropped. The sink counts what it dropped, per level, for diagnostics.
//
// Threads: any thread; the counters are guarded by the sink's lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "commonlib/thread/Singleton.h"
#include "commonlib/util/CommonUtils.h"

struct ErrorReportRecord {
    int32_t level = 0;
    int32_t reportCode = 0;
    int32_t kind = 0;
    int32_t code = 0;
    std::u16string message;
};

class ErrorReport : public CSingleton<ErrorReport> {
public:
    static constexpr int32_t kLevelRetry = 1;
    static constexpr int32_t kLevelFinal = 2;

    // format takes the C runtime's rules, like LOG.
    template <class... Args>
    void Report(int32_t level, int32_t reportCode, int32_t kind, int32_t code,
                std::u16string_view format, const Args&... args) {
        Add({level, reportCode, kind, code, FormatWide(format, args...)});
    }

    // Reports of the level dropped since the process started.
    uint64_t DroppedCount(int32_t level) const;
    // The latest dropped report; level 0 when there was none.
    ErrorReportRecord LastDropped() const;

private:
    friend class CSingleton<ErrorReport>;
    ErrorReport() = default;

    void Add(ErrorReportRecord record);

    mutable std::mutex m_lock;
    std::map<int32_t, uint64_t> m_dropped;
    ErrorReportRecord m_lastDropped;
};
