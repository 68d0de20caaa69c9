// CRunDriver: who of a task's sources fetches which bytes now. It hands each idle source a run
// (PickRun: the first range no source owns, cut to its share), or, when no range is left
// unowned, part of a run in flight (PlanTheft; the owner's stream ends where the taken part
// begins), and takes the run of a source that has waited past the first-byte deadline for its
// answer (FirstByteDeadline.h): it stays as a spare. The decisions are RunPlanner's, over the
// facts of the sources; this drives the peers by them.
//
// Works on the task's sources, gaps and file version, lent for the task's life; it changes
// the sources' runs only, never the gaps. Main thread only (checked at the entry points in
// debug builds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/download/FileVersion.h"
#include "commonlib/download/GapMap.h"
#include "commonlib/download/RunPlanner.h"
#include "commonlib/download/SourceSet.h"
#include "commonlib/download/peer/DownloadPeer.h"

class CRunDriver {
public:
    CRunDriver(CSourceSet& sources, const GapMap& gaps, const FileVersion& version,
               CDownloadTaskLog& log)
        : m_sources(sources), m_gaps(gaps), m_version(version), m_log(log) {}
    CRunDriver(const CRunDriver&) = delete;
    CRunDriver& operator=(const CRunDriver&) = delete;

    // Hands a run to every idle source that can get one; true when any started.
    bool HandOutRuns();
    // Takes the run of every source that has waited past the first-byte deadline for its
    // answer; it stays as a spare, and is dropped after kMaxMissedDeadlines in a row.
    void CheckAnswerDeadlines(uint32_t now);
    // The terms of a new run (RunTerms) for the task as it stands.
    RunTerms TermsOfRun() const;
    // The runs in flight and the gaps, for the log.
    std::u16string BlockText() const;

private:
    // The part of a run in flight the idle thief takes when no range is unowned (PlanTheft):
    // the owner's stream ends where it begins. None when there is nothing to take.
    std::optional<Range> StealRun(CDownloadPeer& thief, const std::vector<SourceFacts>& facts,
                                  uint32_t now);

    CSourceSet& m_sources;
    const GapMap& m_gaps;
    const FileVersion& m_version;
    CDownloadTaskLog& m_log;
};
