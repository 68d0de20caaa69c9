// CTaskProgress: how far one download task has come and what it has cost: the bytes arrived,
// the time it has worked over all its runs, the one-second report (to the caller's progress
// callback and the log), the record of a pause and the figures of its report. It also watches
// for a task left without any source.
//
// Reads the task's request, gaps and sources, lent for the task's life. Main thread only
// (checked at the entry points in debug builds).
#pragma once

#include <cstdint>

#include "commonlib/download/DownloadRequest.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/download/GapMap.h"
#include "commonlib/download/SourceSet.h"

class CTaskProgress {
public:
    // A task left without any source for longer than this ends.
    static constexpr uint32_t kNoSourceMs = 10000;

    CTaskProgress(const DownloadRequest& request, const GapMap& gaps, const CSourceSet& sources,
                  CDownloadTaskLog& log, uint32_t now)
        : m_request(request), m_gaps(gaps), m_sources(sources), m_log(log), m_startTick(now) {}
    CTaskProgress(const CTaskProgress&) = delete;
    CTaskProgress& operator=(const CTaskProgress&) = delete;

    // A run of the task starts now.
    void Restart(uint32_t now) { m_startTick = now; }
    // What the earlier runs worked (milliseconds), from a resumed state.
    void Resume(int64_t costTime) { m_costTime = costTime; }
    // Milliseconds worked over all runs, up to now.
    int64_t CostTime(uint32_t now) const {
        return m_costTime + static_cast<int64_t>(static_cast<uint32_t>(now - m_startTick));
    }
    // The bytes of the file that have arrived, those of the runs in flight included.
    int64_t Completed() const { return m_gaps.Completed(m_sources.RunsInFlight()); }

    // The one-second watch of the sources: false once the task has had none for longer than
    // kNoSourceMs.
    bool WatchSources(uint32_t now);
    // The one-second report: the log line and the caller's progress callback.
    void Report(int64_t completed, uint32_t speed) const;
    // A pause, in the task log: how far it came and how fast.
    void RecordPause() const;
    // The figures of the task's report; downloaded: the bytes the resume state counts, status:
    // 0 while the task has not ended, 1 when it succeeded, 2 when it failed.
    void FillStats(int64_t downloaded, int64_t status, uint32_t now) const;

private:
    const DownloadRequest& m_request;
    const GapMap& m_gaps;
    const CSourceSet& m_sources;
    CDownloadTaskLog& m_log;
    int64_t m_costTime = 0;
    uint32_t m_startTick;
    uint32_t m_noSourceTick = 0;  // since when the task has had no source; 0: it has one
};
