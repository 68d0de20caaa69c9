// CDownloadTask: one file downloaded over HTTP from several sources at once, resumable across
// runs. It is the facade over the pieces of a download: what was asked (DownloadRequest.h),
// the bytes still missing (GapMap.h), the sources (SourceSet.h), who fetches which run
// (RunDriver.h: each idle source takes the first range no source owns and streams it as blocks
// of at most 1.25 MiB; when none is left, part of a run in flight), the file's version
// (FileVersion.h), the data file (DataFile.h) and the block hashes (BlockHashCheck.h). The task
// closes a block's range when its source reports it whole, and moves the data file onto the
// target when no gap is left. The resume state goes to the meta file on a thread of its own
// (ResumeStateWriter.h), at most about once a second while blocks close (kSaveIntervalMs) and at
// once when the task stops; each save flushes the data file first, so the meta file never claims a
// byte that may not be on the disk. A meta file found damaged is not believed: with block hashes
// every block of the data file is checked and the good ones kept, otherwise the download starts
// from byte 0, and either way the log and the notice callback say why.
//
// One process writes a data file at a time: the task holds its lock from its start to its end
// (DataFile.h), and a task that finds it held by another process ends at once
// (kTaskDataFileBusy) without touching the data or the meta file.
//
// Its life is one TaskState, changed only by EnterState, which logs every change:
//   kNew -> kRunning (StartTask) -> kStopped (StopTask) -> kRunning ...
//   kNew/kRunning/kStopped -> kSucceeded or kFailed (OnTaskCompleted: result 0 or another);
// an ended task stays ended until the queue deletes it.
//
// Mirrors as they are: a source that does not answer within a deadline learned from the others
// loses its run and waits as a spare (FirstByteDeadline.h); the sole source of a download may
// ignore ranges and stream the file from byte 0; the first answer's validator is the file's
// version, every ranged request asks for it (If-Range), and an answer of another version
// starts the download afresh, so a file is never made of two versions.
//
// Owned by the task queue, which alone calls into it and deletes it once it has ended
// (finished()). Main thread only (checked at the entry points in debug builds); the transfer
// workers only write into the data file through the peers' file writers. The task owns its
// peers; each peer holds its run's block in flight, so a block lives exactly as long as its
// peer has it. Peer events arrive posted (DownloadEvents.h), so no peer call ever runs the task
// underneath itself.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/download/DataFile.h"
#include "commonlib/download/DownloadNotice.h"
#include "commonlib/download/DownloadRequest.h"
#include "commonlib/download/DownloadResult.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/download/FileVersion.h"
#include "commonlib/download/GapMap.h"
#include "commonlib/download/RangeList.h"
#include "commonlib/download/RunDriver.h"
#include "commonlib/download/SourceSet.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/download/TaskProgress.h"
#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/thread/RefPtr.h"

class CBlockHashCheck;

class CDownloadTask {
public:
    // The least time between two saves of the resume state while the download runs: each
    // flushes the data file to the disk, which a fast download would otherwise pay for at
    // every block.
    static constexpr uint32_t kSaveIntervalMs = 1000;

    // With block hashes every block is checked against its hash as it closes, and a resumed
    // data file's complete blocks when the task starts; a block that fails is fetched again,
    // from another source when there is one. Hashes of another file size: no block checks.
    // The sources run on machinery (the engine's, lent for the task's life).
    CDownloadTask(DownloadRequest request, DownloadMachinery* machinery);
    virtual ~CDownloadTask();
    CDownloadTask(const CDownloadTask&) = delete;
    CDownloadTask& operator=(const CDownloadTask&) = delete;

    // Before StartTask: the most bytes a second the download receives, all of its sources
    // together (SpeedCap.h); 0 or less: no cap. A capped download counts as slow for the
    // fallback CDN only well below its cap.
    void SetSpeedCap(int64_t bytesPerSecond);
    // Before StartTask: who hears the notices (DownloadNotice.h), with the context given to
    // the request; null: no one.
    void SetNoticeCallback(DownloadNoticeCallback callback) { m_noticeCallback = callback; }

    bool StartTask();
    // Stops every source and, unless told not to, saves the resume state (waiting until it is
    // on the disk).
    bool StopTask(bool save = true);
    // The one-second step; false when the task has had no source for more than 10 s.
    bool OnTimer();
    // A run's end: closes the gap for the bytes written (all of them or not), drops a failed
    // peer, completes the task when no gap is left, else hands out the next run.
    void OnRunEnded(CDownloadPeer* peer, int32_t et, int32_t ec);
    // Blocks a peer wrote whole while its stream goes on: their ranges close, the meta file
    // is saved.
    void OnBlocksClosed(CDownloadPeer* peer);
    // A final answer of a source: its validator (the file's version) and whether it ignored
    // the range (DownloadTaskVersion.cpp).
    void OnPeerAnswered(CDownloadPeer* peer, const std::u16string& validator, bool noRanges);
    // Ends the task: report, file moved onto the target, finished() set with the result; the
    // queue then deletes the task and posts the completion callback.
    void OnTaskCompleted(int32_t ec);
    // Hands a run to every idle peer that can get one; true when any started.
    bool HandOutRuns() { return m_runs.HandOutRuns(); }
    int64_t GetCompletedSize() const { return m_progress.Completed(); }
    void RecordPause() { m_progress.RecordPause(); }
    // The figures of the task's report (CTaskProgress::FillStats).
    void FillStats();

    // Source events routed by the queue.
    void OnPeerResolved(CDownloadPeer* peer) { m_sources.OnResolved(peer); }
    void OnPeerRedirected(const std::u16string& serverAddress, const std::u16string& location) {
        m_sources.OnRedirected(serverAddress, location);
    }
    void OnPeerRetry(CDownloadPeer* peer, int32_t et, int32_t ec, int32_t times) {
        m_sources.OnRetry(peer, et, ec, times);
        // An idle source need not wait out the retry for the run this one holds (a theft).
        HandOutRuns();
    }
    void OnPeerProxyBypassed(CDownloadPeer* peer, const std::u16string& proxy,
                             const std::u16string& cause) {
        m_sources.OnProxyBypassed(peer, proxy, cause);
    }

    std::u16string GetFullPath() const;
    std::u16string GetDataPath() const { return m_dataFile.path(); }
    const DownloadRequest& request() const { return m_request; }
    // The peer an event names ("peer"), null when this task has no such peer (any more).
    CDownloadPeer* FindPeer(int64_t identity) const { return m_sources.Find(identity); }
    const std::list<std::unique_ptr<CDownloadPeer>>& peers() const { return m_sources.peers(); }
    const RangeList& gaps() const { return m_gaps.gaps(); }
    const CRefPtr<CDownloadTaskLog>& taskLog() const { return m_taskLog; }
    // The file's version as the task knows it; empty while none is known.
    const std::u16string& validator() const { return m_version.validator(); }

    enum class TaskState {
        kNew,        // made, not started yet
        kRunning,    // its sources fetch
        kStopped,    // stopped (a pause): it may start again
        kSucceeded,  // ended with result 0 (its file done, or left to move on the next run)
        kFailed,     // ended with another result
    };
    TaskState state() const { return m_state; }

    // Set by OnTaskCompleted: the task has ended and waits for the queue to delete it.
    struct Outcome {
        int32_t et = 0;
        int32_t ec = 0;
    };
    std::optional<Outcome> finished() const {
        return Ended() ? std::optional(m_outcome) : std::nullopt;
    }

private:
    // The one place the state changes; logs every change.
    void EnterState(TaskState state);
    bool Ended() const { return m_state == TaskState::kSucceeded || m_state == TaskState::kFailed; }
    // Stops every source and, when told to, saves the resume state (waiting until it is on the
    // disk); forgets the gaps.
    void StopSources(bool save);

    // Drops the source (CSourceSet::Drop), telling who listens; a fallback CDN source that
    // joins for it gets its run. cause, when given, ends its record line.
    void OnPeerFailed(CDownloadPeer* peer, int32_t et, int32_t ec,
                      const std::u16string& cause = {});

    // Resume state (DownloadTaskMeta.cpp).
    enum class Resume {
        kResumed,  // the meta file's gaps are the task's
        kNone,     // no meta file, or one of another download (logged)
        kLost,     // a damaged meta file: what it held is lost (told)
    };
    Resume LoadMeta();
    enum class SaveWhen {
        kPaced,  // now unless a save went less than kSaveIntervalMs ago; then at the next
                 // block or one-second step after that
        kNow,    // now, and back once it is on the disk (a stop)
    };
    // Saves the gaps unless there is nothing of ours to resume (no size, no data file, or
    // another process's); a save that fails is logged and told once, until one succeeds.
    void SaveMeta(SaveWhen when = SaveWhen::kPaced);
    void TellSaveFailure();
    // Drops a save still waiting and ends the one in flight, then removes the meta file.
    void DeleteMeta();
    // Takes the lock of the data file, when there is one (CDataFile::Lock); false when another
    // process holds it: the task has then ended with kTaskDataFileBusy.
    bool LockDataFile();
    // A notice to the caller (posted).
    void Tell(DownloadNotice notice, const std::u16string& text) const;
    // A path as the person knows it, in a notice: its host form where it has one.
    static std::u16string PathForPerson(const std::u16string& path);

    // Drops every byte and starts the download of the file's version `validator` from byte 0
    // with fresh sources: an answer came for another version than the one downloading. Ends
    // the task with kTaskFileChanged after FileVersion::kMaxFreshStarts in one run.
    void StartAfresh(const std::u16string& validator, const std::u16string& why);
    // Ends the task with kTaskFileError when the data file is gone (its folder removed, say):
    // a stream still writing into it writes into no file. True when it did (the task is
    // deleted then).
    bool EndIfDataFileLost();
    // Closes the ranges of the peer's closed blocks; the span they cover, nothing when there
    // were none.
    std::optional<Range> CloseWrittenBlocks(CDownloadPeer* peer);

    // The request's digest follower, when it has one, hears how far the data file is complete.
    void TellFollower();

    // Block hashes (DownloadTaskHashes.cpp).
    // The request's block hashes as the task's block check, when they are of the file's size.
    void UseBlockHashes();
    enum class HashChecks { kAllGood, kReopened, kTaskEnded };
    // Checks every block in [start, end] that has no gap left and was not checked yet. A block
    // that fails is a gap again, each source that wrote it gets a strike and is dropped at
    // kMaxHashStrikes; with no source left the task ends (kTaskBlockHashFailed; do not touch
    // the task's peers afterwards then). A peer named by the caller may be gone afterwards.
    HashChecks CheckWrittenBlocks(int64_t start, int64_t end);
    // A resumed data file's complete blocks against their hashes; those that fail are gaps
    // again. Returns how many failed.
    size_t CheckSavedBlocks();
    // A target already there at the full size, checked against the block hashes.
    enum class TargetCheck {
        kPasses,   // every block is good, or there are no block hashes: the file is done
        kAdopted,  // it became the data file, its bad blocks the gaps (told)
        kFails,    // it fails and cannot become the data file: the download starts afresh
        kEnded,    // adopted, but another process holds the data file: the task has ended
    };
    TargetCheck CheckTargetBlocks();
    // Stops and deletes every peer and forgets the gaps.
    void ClearTask();
    void AddTaskRecord(const char16_t* category, const std::u16string& message) {
        m_taskLog->AddTaskRecord(category, message);
    }

    const DownloadRequest m_request;
    const std::u16string m_dir;
    const std::u16string m_name;
    const CRefPtr<CDownloadTaskLog> m_taskLog;
    CDataFile m_dataFile;
    GapMap m_gaps;
    CSourceSet m_sources;
    FileVersion m_version;
    CRunDriver m_runs;
    CTaskProgress m_progress;
    TaskState m_state = TaskState::kNew;
    Outcome m_outcome;  // once ended
    CTaskMetaFile m_meta;
    std::optional<uint32_t> m_lastSaveTick;  // DownloadNow() of the last save handed over
    bool m_saveDue = false;                  // a paced save waits for its turn
    DownloadNoticeCallback m_noticeCallback = nullptr;
    // Null without block hashes. Shared with the sources' file writers.
    std::shared_ptr<CBlockHashCheck> m_blockCheck;
};
