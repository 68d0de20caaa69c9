// The failed-source report: a download source that failed for good (the fallback CDN) would
// be recorded with ping, trace route and name lookup results for its host. A report is
// recorded only when the log has an upload URL and a pending list; this program gives it
// neither, so no probe is queued and every report is dropped. The log keeps the latest
// dropped report and a count, for diagnostics.
//
// Threads: any thread; guarded by the log's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/Singleton.h"

struct SourceFailureRecord {
    ProtoValue stats;
    std::string host;
};

class SourceFailureLog : public CSingleton<SourceFailureLog> {
public:
    // stats: the download's statistics value with the failure filled in; host: the failed
    // source's host (narrow).
    void ReportSourceFailure(const ProtoValue& stats, const std::string& host);

    uint64_t DroppedCount() const;
    SourceFailureRecord LastDropped() const;

private:
    friend class CSingleton<SourceFailureLog>;
    SourceFailureLog() = default;

    mutable std::mutex m_lock;
    uint64_t m_dropped = 0;
    SourceFailureRecord m_lastDropped;
};
