#include "commonlib/download/TaskProgress.h"

#include <cassert>

#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SizeTimeTexts.h"

bool CTaskProgress::WatchSources(uint32_t now) {
    assert(IsOnMainThread());
    if (m_noSourceTick == 0) {
        if (m_sources.empty()) {
            m_noSourceTick = now;
        }
    } else if (!m_sources.empty()) {
        m_noSourceTick = 0;
    }
    return m_noSourceTick == 0 || now - m_noSourceTick <= kNoSourceMs;
}

void CTaskProgress::Report(int64_t completed, uint32_t speed) const {
    assert(IsOnMainThread());
    LOG(LOG_INFO, u"%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", m_request.url, speed,
        completed, m_request.size, static_cast<int32_t>(m_sources.peers().size()));
    if (m_request.progress) {
        m_request.progress(static_cast<int32_t>(m_request.userContext), m_request.size, completed,
                           speed);
    }
}

void CTaskProgress::RecordPause() const {
    assert(IsOnMainThread());
    const int64_t completed = Completed();
    m_log.AddTaskRecord(
        u"任务状态",
        FormatWide(u"暂停下载,%d%%,已下载%s,下载速度为%s/秒", PercentOf(completed, m_request.size),
                   FormatSize(completed, true), FormatSize(m_sources.HttpSpeed(), true)));
}

void CTaskProgress::FillStats(int64_t downloaded, int64_t status, uint32_t now) const {
    assert(IsOnMainThread());
    ProtoValue& stats = m_log.stats();
    const int64_t elapsed = CostTime(now);
    stats[u"size"] = m_request.size;
    stats[u"download_size"] = downloaded;
    stats[u"time_comsuming"] = elapsed / 1000 == 0 ? int64_t{1} : elapsed / 1000;
    stats[u"avg_speed"] = elapsed == 0 ? int64_t{0} : downloaded * 1000 / elapsed;
    stats[u"status"] = status;
    stats[u"is_cdn"] = int64_t{m_sources.isCdn() ? 1 : 0};
}
