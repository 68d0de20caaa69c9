#include "commonlib/download/DownloadTask.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/download/DownloadErrorText.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/FinalCause.h"
#include "commonlib/download/FirstByteDeadline.h"
#include "commonlib/download/ResumeStateWriter.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/TaskSeeding.h"
#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "platform/File.h"
#include "platform/Time.h"

namespace {

// The folder and the name of a target path in its Windows form: the parts before and after
// its last backslash.
std::u16string FolderOf(std::u16string_view path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string_view::npos ? u"" : std::u16string(path.substr(0, slash));
}

std::u16string NameOf(std::u16string_view path) {
    const size_t slash = path.rfind(u'\\');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

CDownloadTask::CDownloadTask(DownloadRequest request, DownloadMachinery* machinery)
    : m_request(std::move(request)),
      m_dir(FolderOf(m_request.targetPath)),
      m_name(NameOf(m_request.targetPath)),
      m_taskLog(new CDownloadTaskLog()),
      m_dataFile(GetFullPath() + u".nvdt"),
      m_gaps(m_request.size),
      m_sources(m_request, GetDataPath(), machinery, m_gaps, m_taskLog),
      m_runs(m_sources, m_gaps, m_version, *m_taskLog),
      m_progress(m_request, m_gaps, m_sources, *m_taskLog, DownloadNow()) {
    ProtoValue& stats = m_taskLog->stats();
    if (!m_request.statsJson.empty()) {
        JsonTextToProtoValue(Utf8ToWide(m_request.statsJson), stats);
    }
    if (stats.type() != ProtoValue::ObjectType) {
        stats = ProtoValue(ProtoValue::ObjectType);  // the caller's text was not an object
    }
    m_taskLog->stats()[u"file_name"] = m_name;
    LOG(LOG_INFO, u"CDownloadTask::CDownloadTask full_name:%s", m_request.targetPath);
    UseBlockHashes();
    CDownloadTaskQueue::Instance().AddTaskLog(m_taskLog);
}

CDownloadTask::~CDownloadTask() {
    ClearTask();
}

std::u16string CDownloadTask::GetFullPath() const {
    return m_dir + u"\\" + m_name;
}

void CDownloadTask::ClearTask() {
    m_seeding.reset();
    m_seedPartBlocks.clear();
    m_sources.Clear();
    m_gaps.Clear();
}

bool CDownloadTask::StartTask() {
    assert(IsOnMainThread());
    if (m_state == TaskState::kRunning || Ended()) {
        LOG(LOG_ERROR, u"StartTask error 状态错误 %s", GetFullPath());
        return false;
    }
    EnterState(TaskState::kRunning);
    m_version.Reset();
    m_sources.Restart(DownloadNow());
    m_progress.Restart(DownloadNow());
    ClearTask();
    const Resume resume = LoadMeta();
    AddTaskRecord(u"任务状态", FormatWide(u"开始下载:%s", m_request.url));

    if (m_request.size <= 0) {
        // Without a size there is nothing to cut into blocks and nothing to check the file
        // against: end at once rather than wait for a source that can never help.
        LOG(LOG_ERROR, u"下载大小未知，无法下载 %s %lld", GetFullPath(), m_request.size);
        OnTaskCompleted(kTaskFileError);
        return false;
    }
    // Another process writing this download holds its lock: nothing may be touched then.
    if (m_dataFile.Exists() && !LockDataFile()) {
        return false;
    }
    // A data file is made at its full size; anything else at its name (a folder, a file cut
    // short) holds nothing to resume.
    const bool dataFull = m_dataFile.Size() == m_request.size;
    bool fresh = resume != Resume::kResumed || !dataFull;
    bool blocksChecked = false;
    // A target of the full size is the file done, unless the block hashes say otherwise.
    const std::optional<TargetCheck> target = fresh && GetFileSize(GetFullPath()) == m_request.size
                                                  ? std::optional(CheckTargetBlocks())
                                                  : std::nullopt;
    if (target == TargetCheck::kPasses) {
        m_taskLog->SetAlreadyComplete();
        LOG(LOG_ERROR, u"最终文件大小等于预期大小，认为已经完成 %s %lld", GetFullPath(),
            m_request.size);
        OnTaskCompleted(kTaskDone);
        return true;
    }
    if (target == TargetCheck::kEnded) {
        return false;
    }
    if (target == TargetCheck::kAdopted) {
        fresh = false;
        blocksChecked = true;
    } else if (!target && fresh && dataFull && m_blockCheck) {
        // Nothing says what the data file holds, but the block hashes can: every block is
        // checked and the good ones kept, so a lost meta file costs no verified block.
        m_gaps.Clear();
        fresh = false;
    }
    if (fresh) {
        if (resume == Resume::kLost) {
            Tell(kNoticeResumeLost,
                 FormatWide(u"the resume state %s is damaged (%s): the download starts again "
                            u"from byte 0",
                            PathForPerson(m_meta.path()), m_meta.damage()));
        }
        // Every byte is a gap before the file is made: the meta file written when the task ends
        // must never say a file that could not be made is complete.
        m_gaps.Reset();
        SetAsideOldData();
        const uint32_t error = m_dataFile.Create(m_request.size);
        if (error != 0) {
            LOG(LOG_ERROR, u"创建空文件失败 %s %lld", GetDataPath(), m_request.size);
            OnTaskCompleted(error == platform::kErrorDiskFull ? kTaskDiskFull : kTaskFileError);
            return false;
        }
        if (!LockDataFile()) {
            return false;
        }
    }
    if (m_blockCheck && fresh) {
        m_blockCheck->ReopenAll();
    } else if (m_blockCheck && !blocksChecked) {
        const size_t failed = CheckSavedBlocks();
        if (resume == Resume::kResumed) {
            RecoverGapStarts();
        }
        if (resume == Resume::kLost) {
            const size_t blocks = m_blockCheck->blockCount();
            Tell(
                kNoticeResumeLost,
                FormatWide(u"the resume state %s is damaged (%s): the data file was checked "
                           u"against the block hashes, %zu of %zu blocks kept",
                           PathForPerson(m_meta.path()), m_meta.damage(), blocks - failed, blocks));
        }
    }
    if (m_gaps.Complete()) {
        LOG(LOG_INFO, u"任务完成，无需开始下载 %s", GetFullPath());
        OnTaskCompleted(kTaskDone);
        return true;
    }
    TellFollower();
    if (!StartSeeding()) {
        m_sources.CreateInitial();
        HandOutRuns();
    }
    return true;
}

void CDownloadTask::TellFollower() {
    if (m_request.follower) {
        m_request.follower->Follow(GetDataPath(), m_gaps.CompletePrefix(), m_request.size);
    }
}

bool CDownloadTask::StopTask(bool save) {
    assert(IsOnMainThread());
    if (m_state != TaskState::kRunning) {
        LOG(LOG_ERROR, u"StopTask error 状态错误 %s", GetFullPath());
        return false;
    }
    EnterState(TaskState::kStopped);
    StopSources(save);
    return true;
}

void CDownloadTask::StopSources(bool save) {
    m_sources.RecordTimes();
    // While the transfers still write: the state counts only the bytes they reported, which
    // are in the data file, and the flush comes after.
    if (save) {
        SaveMeta(SaveWhen::kNow);
    }
    ClearTask();
}

std::optional<Range> CDownloadTask::CloseWrittenBlocks(CDownloadPeer* peer) {
    const std::vector<DownloadBlock> blocks = peer->TakeClosedBlocks();
    if (blocks.empty()) {
        return std::nullopt;
    }
    for (const DownloadBlock& block : blocks) {
        m_gaps.Close(block.start, block.end);
        m_sources.CountBytes(peer, block.size());
    }
    // A peer's closed blocks follow one another.
    return Range{blocks.front().start, blocks.back().end};
}

bool CDownloadTask::EndIfDataFileLost() {
    if (m_dataFile.Exists()) {
        return false;
    }
    LOG(LOG_ERROR, u"数据文件已丢失 %s", GetDataPath());
    OnTaskCompleted(kTaskFileError);
    return true;
}

void CDownloadTask::OnBlocksClosed(CDownloadPeer* peer) {
    assert(IsOnMainThread());
    if (EndIfDataFileLost()) {
        return;
    }
    const std::optional<Range> closed = CloseWrittenBlocks(peer);
    if (!closed) {
        return;
    }
    const HashChecks checks = CheckWrittenBlocks(closed->start, closed->end);
    if (checks == HashChecks::kTaskEnded) {
        return;
    }
    TellFollower();
    SaveMeta();
    if (checks == HashChecks::kReopened) {
        HandOutRuns();
    }
}

void CDownloadTask::OnRunEnded(CDownloadPeer* peer, int32_t et, int32_t ec) {
    assert(IsOnMainThread());
    if (!FindPeer(peer->Identity())) {
        LOG(LOG_INFO, u"peer未找到 0x%x", static_cast<uint32_t>(peer->Identity()));
        return;
    }
    if (EndIfDataFileLost()) {
        return;
    }
    std::optional<Range> span = CloseWrittenBlocks(peer);
    const bool closed = span.has_value();
    const std::optional<DownloadBlock> block = peer->TakeRun();
    if (!block) {
        LOG(LOG_INFO, u"et:%d ec:%d peer block_未分配而移除", et, ec);
        m_sources.Remove(peer);
        return;
    }
    const int64_t start = block->start;
    // Only bytes in the data file close the gap; whatever the outcome, the rest stays missing.
    const int64_t written = std::clamp<int64_t>(block->done, 0, block->size());
    LOG(LOG_INFO, u"%s code=%d:%d OnRangeCompleted task %s start:%lld size:%d written:%lld",
        PeerDescription(peer), et, ec, GetFullPath(), start, static_cast<int32_t>(block->size()),
        written);
    LOG(LOG_INFO, u"%s block+gap begin: %s", GetFullPath(), m_runs.BlockText());
    if (written > 0) {
        m_gaps.Close(start, start + written - 1);
        span = span ? Range{std::min(span->start, start), std::max(span->end, start + written - 1)}
                    : Range{start, start + written - 1};
        m_sources.CountBytes(peer, written);
    }
    if (et == kHttpErrSys && ec == platform::kErrorDiskFull) {
        // The disk under the data file is full: no source can mend that. What was written
        // stays for a resume once there is room.
        LOG(LOG_ERROR, u"磁盘已满 %s", GetFullPath());
        OnTaskCompleted(kTaskDiskFull);
        return;
    }
    if (et == kHttpErrUser && ec == CHttpDownloadPeer::kAnswerLate) {
        // Not a failure: the source rests as a spare, unless it never answers at all.
        if (peer->missedDeadlines() >= kMaxMissedDeadlines) {
            OnPeerFailed(peer, et, ec);
        }
    } else if (et != 0) {
        OnPeerFailed(peer, et, ec);
        // A cause that every source would give again ends the download once none is left.
        const FinalCause* cause = FinalCauseOf(ec);
        if (cause && m_sources.empty()) {
            LOG(LOG_ERROR, u"%s %s", cause->record, GetFullPath());
            AddTaskRecord(u"任务状态", cause->record);
            OnTaskCompleted(cause->result);
            return;
        }
    }
    // The peer may be gone from here on.
    if (span && CheckWrittenBlocks(span->start, span->end) == HashChecks::kTaskEnded) {
        return;
    }
    TellFollower();
    if (m_gaps.Complete()) {
        LOG(LOG_INFO, u"download task completed 正常完成 %s p2p部分/总大小:%lld/%lld",
            GetFullPath(), m_sources.p2pBytes(), m_request.size);
        OnTaskCompleted(kTaskDone);
        return;
    }
    LOG(LOG_INFO, u"%s block+gap end: %s", GetFullPath(), m_runs.BlockText());
    HandOutRuns();
    if (written > 0 || closed) {
        // Saved once the peer is busy again: its connection does not idle while the file is
        // written. The new block has nothing received yet, so the saved gaps are the same.
        SaveMeta();
    }
}

bool CDownloadTask::OnTimer() {
    assert(IsOnMainThread());
    if (m_seeding) {
        return OnSeedingTimer();
    }
    const uint32_t now = DownloadNow();
    if (!m_progress.WatchSources(now)) {
        return false;
    }
    const int64_t completed = GetCompletedSize();
    const uint32_t speed = m_sources.TakeSpeedSamples(now);
    if (m_sources.CheckFallbackCdn(now)) {
        HandOutRuns();
    }
    m_runs.CheckAnswerDeadlines(now);
    if (m_saveDue) {
        SaveMeta();
    }
    TellSaveFailure();
    const std::vector<SourceFacts> facts = m_sources.Facts(now);
    const bool idlePeer = std::any_of(facts.begin(), facts.end(),
                                      [](const SourceFacts& f) { return !f.busy && !f.resting; });
    if (completed < m_request.size && idlePeer) {
        LOG(LOG_INFO, u"%s 任务未完成，但还有空闲peer，开始调度下载", m_request.url);
        HandOutRuns();
    }
    m_progress.Report(completed, speed);
    return true;
}

void CDownloadTask::OnTaskCompleted(int32_t ec) {
    assert(IsOnMainThread());
    if (Ended()) {
        return;
    }
    AddTaskRecord(u"任务状态", FormatWide(u"下载完成 code:%d", ec));
    const bool running = m_state == TaskState::kRunning;
    m_outcome = Outcome{0, ec};
    EnterState(ec == 0 ? TaskState::kSucceeded : TaskState::kFailed);
    // A finished file needs no resume state, unless it cannot be moved onto the target.
    if (running) {
        StopSources(ec != 0);
    } else {
        LOG(LOG_ERROR, u"StopTask error 状态错误 %s", GetFullPath());
    }
    m_taskLog->SetFinished();
    FillStats();
    m_taskLog->MakeReport();
    int32_t et = 0;
    if (ec != 0) {
        et = 3;
    } else {
        uint32_t error = 0;
        if (m_dataFile.MoveOnto(GetFullPath(), m_request.size, error)) {
            DeleteMeta();
        } else {
            LOG(LOG_INFO, u"文件下载完成，但是文件重命名失败 et:%d", static_cast<int32_t>(error));
            et = static_cast<int32_t>(error);
            SaveMeta(SaveWhen::kNow);  // no gap is left: the next run moves it
        }
    }
    LOG(LOG_INFO, u"task:%s OnTaskCompleted:et %d,ec,%d", GetFullPath(), et, ec);
    m_outcome = Outcome{et, ec};
}

void CDownloadTask::FillStats() {
    assert(IsOnMainThread());
    const int64_t status = m_state == TaskState::kSucceeded ? 1
                           : m_state == TaskState::kFailed  ? 2
                                                            : 0;
    m_progress.FillStats(m_meta.CompletedFromValue(), status, DownloadNow());
}

void CDownloadTask::OnPeerFailed(CDownloadPeer* peer, int32_t et, int32_t ec,
                                 const std::u16string& cause) {
    if (!peer->IsP2P()) {
        Tell(kNoticeSourceDropped,
             FormatWide(u"source %s dropped: %s (et %d ec %d)", peer->GetServerAddress(),
                        cause.empty() ? DescribeDownloadError(et, ec) : cause, et, ec));
    }
    if (m_sources.Drop(peer, et, ec, cause)) {
        HandOutRuns();
    }
}

void CDownloadTask::SetSpeedCap(int64_t bytesPerSecond) {
    assert(IsOnMainThread());
    auto cap = bytesPerSecond > 0 ? std::make_shared<CSpeedCap>(bytesPerSecond) : nullptr;
    if (cap) {
        LOG(LOG_INFO, u"下载限速 %lld 字节/秒 %s", cap->bytesPerSecond(), GetFullPath());
    }
    m_sources.SetSpeedCap(std::move(cap));
}
