#include "commonlib/logger/ErrorReport.h"

void ErrorReport::Add(ErrorReportRecord record) {
    // No upload URL and no pending list exist in this program: the report ends here.
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_dropped[record.level];
    m_lastDropped = std::move(record);
}

uint64_t ErrorReport::DroppedCount(int32_t level) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_dropped.find(level);
    return it == m_dropped.end() ? 0 : it->second;
}

ErrorReportRecord ErrorReport::LastDropped() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastDropped;
}
