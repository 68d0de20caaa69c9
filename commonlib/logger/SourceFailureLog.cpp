#include "commonlib/logger/SourceFailureLog.h"

void SourceFailureLog::ReportSourceFailure(const ProtoValue& stats, const std::string& host) {
    // No upload URL and no pending list exist in this program: no diagnosis starts.
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_dropped;
    m_lastDropped = SourceFailureRecord{stats, host};
}

uint64_t SourceFailureLog::DroppedCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dropped;
}

SourceFailureRecord SourceFailureLog::LastDropped() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastDropped;
}
