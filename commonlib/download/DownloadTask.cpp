#include "commonlib/download/DownloadTask.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "commonlib/core/FileEx.h"
#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/download/DownloadClock.h"
#include "commonlib/download/DownloadErrorText.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/FirstByteDeadline.h"
#include "commonlib/download/ResumeStateWriter.h"
#include "commonlib/download/RunPlanner.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "platform/File.h"
#include "platform/Time.h"

namespace {

// Moving the finished data file onto the target: 11 attempts, i x 100 + 1 ms apart.
constexpr int kMoveRetries = 10;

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

// The causes of a source's end that no other source can mend, as the download's result once
// no source is left: asking again gets the same answer.
struct FinalCause {
    int32_t code;  // the source's own code (kind 3)
    int32_t result;
    const char16_t* record;
};
constexpr FinalCause kFinalCauses[] = {
    {CHttpDownloadPeer::kSizeChanged, kTaskFileChanged, u"文件已变更，大小与预期不符"},
    // The network wants a sign-in first.
    {CHttpDownloadPeer::kSignInPage, kTaskSignInPage, u"a sign-in page of this network answered"},
    // Its bytes are not the file's.
    {CHttpDownloadPeer::kEncodedAnswer, kTaskEncodedAnswer,
     u"the server sends the file encoded (Content-Encoding)"},
    {kHttpCodeInsecureRedirect, kTaskInsecureRedirect,
     u"redirected from https to plain http: refused"},
};

const FinalCause* FinalCauseOf(int32_t code) {
    for (const FinalCause& cause : kFinalCauses) {
        if (cause.code == code) {
            return &cause;
        }
    }
    return nullptr;
}

}  // namespace

CDownloadTask::CDownloadTask(DownloadRequest request, DownloadMachinery* machinery)
    : m_request(std::move(request)),
      m_dir(FolderOf(m_request.targetPath)),
      m_name(NameOf(m_request.targetPath)),
      m_taskLog(new CDownloadTaskLog()),
      m_gaps(m_request.size),
      m_sources(m_request, GetDataPath(), machinery, m_gaps, m_taskLog),
      m_startTick(DownloadNow()) {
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

std::u16string CDownloadTask::GetDataPath() const {
    return GetFullPath() + u".nvdt";
}

void CDownloadTask::ClearTask() {
    m_sources.Clear();
    m_gaps.Clear();
}

bool CDownloadTask::StartTask() {
    assert(IsOnMainThread());
    if (m_running == 1) {
        LOG(LOG_ERROR, u"StartTask error 状态错误 %s", GetFullPath());
        return false;
    }
    m_running = 1;
    m_version.Reset();
    m_sources.Restart(DownloadNow());
    m_startTick = DownloadNow();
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
    if (PathExists(GetDataPath()) && !LockDataFile()) {
        return false;
    }
    // A data file is made at its full size; anything else at its name (a folder, a file cut
    // short) holds nothing to resume.
    const bool dataFull = GetFileSize(GetDataPath()) == m_request.size;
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
        const uint32_t error = CreateEmptyFile();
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
    m_sources.CreateInitial();
    HandOutRuns();
    return true;
}

void CDownloadTask::TellFollower() {
    if (m_request.follower) {
        m_request.follower->Follow(GetDataPath(),
                                   CDigestFollower::CompletePrefix(m_gaps.gaps(), m_request.size),
                                   m_request.size);
    }
}

uint32_t CDownloadTask::CreateEmptyFile() {
    CFileEx file;
    CFileExException error;
    const std::u16string path = GetDataPath();
    if (!file.Open(path,
                   CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::modeNoTruncate |
                       CFileEx::shareDenyNone,
                   &error)) {
        LOG(LOG_ERROR, u"[CreateEmptyFile]打开错误 %d:%d %s", 1, error.code(), path);
        return static_cast<uint32_t>(error.code());
    }
    try {
        file.SetLength(m_request.size);
        file.Close();
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"CDownloadTask::SetLength %s %lld %d:%d", path, m_request.size, 1,
            e.code());
        file.Abort();
        return static_cast<uint32_t>(e.code());
    }
    return 0;
}

bool CDownloadTask::StopTask(bool save) {
    assert(IsOnMainThread());
    if (m_running != 1) {
        LOG(LOG_ERROR, u"StopTask error 状态错误 %s", GetFullPath());
        return false;
    }
    m_running = 0;
    m_sources.RecordTimes();
    // While the transfers still write: the state counts only the bytes they reported, which
    // are in the data file, and the flush comes after.
    if (save) {
        SaveMeta(SaveWhen::kNow);
    }
    ClearTask();
    return true;
}

int64_t CDownloadTask::GetCompletedSize() const {
    return m_gaps.Completed(m_sources.RunsInFlight());
}

std::optional<Range> CDownloadTask::StealRun(CDownloadPeer& thief,
                                             const std::vector<SourceFacts>& facts, uint32_t now) {
    const auto self = std::find_if(facts.begin(), facts.end(),
                                   [&](const SourceFacts& f) { return f.id == thief.Identity(); });
    const double horizon = EndHorizon(m_request.size - GetCompletedSize(), facts);
    const std::optional<Theft> theft = PlanTheft(*self, facts, horizon, kDownloadBlockBytes);
    if (!theft) {
        return std::nullopt;
    }
    CDownloadPeer* owner = FindPeer(theft->owner);
    const int64_t oldEnd = owner->runEnd();
    const std::u16string ownerText = PeerDescription(owner);
    // A stream that has passed the cut cannot end there; a later block boundary may still do.
    for (int64_t end = theft->ownerEnd; end < oldEnd;
         end = NextCut(owner->block()->end, end, kDownloadBlockBytes)) {
        if (owner->ShortenRun(end)) {
            const Range run{end + 1, oldEnd};
            LOG(LOG_INFO, u"%s 接管 %s 的 %lld-%lld%s", PeerDescription(&thief), ownerText,
                run.start, run.end, theft->ownerStalled ? u" (停滞)" : u"");
            if (theft->ownerStalled) {
                // A stalled source rests as a spare, as one that does not answer.
                owner->MissDeadline(now + SpareWaitMs(owner->missedDeadlines() + 1));
            }
            return run;
        }
    }
    return std::nullopt;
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
    if (PathExists(GetDataPath())) {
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

std::u16string CDownloadTask::BlockText() const {
    std::u16string text = u"block(";
    for (const auto& peer : m_sources.peers()) {
        if (const DownloadBlock* block = peer->block()) {
            text += FormatWide(u" %lld-%lld/%lld", block->start, block->end, peer->runEnd());
        }
    }
    return text + u") gap(" + RangesText(m_gaps.gaps()) + u")";
}

RunTerms CDownloadTask::TermsOfRun() const {
    return RunTerms{m_version.validator(), m_sources.HttpCount() == 1};
}

bool CDownloadTask::HandOutRuns() {
    bool started = false;
    const uint32_t now = DownloadNow();
    // Idle peers that found nothing to do: one that must leave a failed block to the others
    // does not keep them from it.
    std::vector<int64_t> passed;
    for (;;) {
        const std::vector<SourceFacts> facts = m_sources.Facts(now);
        const auto idle = std::find_if(facts.begin(), facts.end(), [&](const SourceFacts& f) {
            return !f.busy && !f.resting &&
                   std::find(passed.begin(), passed.end(), f.id) == passed.end();
        });
        if (idle == facts.end()) {
            if (!started && passed.empty()) {
                LOG(LOG_INFO, u"DownloadNextEmptyBlock 目前没有空闲的源");
            }
            return started;
        }
        CDownloadPeer* peer = FindPeer(idle->id);
        const std::u16string desc = PeerDescription(peer);
        std::optional<Range> run =
            PickRun(m_gaps.Unowned(m_sources.RunsInFlight()), m_sources.LeftToOthers(*peer),
                    peer->IsP2P(), IdleSources(facts), kDownloadBlockBytes);
        if (!run && !peer->IsP2P()) {
            run = StealRun(*peer, facts, now);
        }
        if (!run) {
            LOG(LOG_INFO, u"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", peer->dataPath(),
                BlockText());
            passed.push_back(peer->Identity());
            continue;
        }
        if (!peer->Start(*run, TermsOfRun())) {
            LOG(LOG_INFO,
                u"%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld "
                u"peer_count:%d",
                desc, peer->dataPath(), run->start, run->end,
                static_cast<int32_t>(m_sources.peers().size()));
            if (peer->busy()) {
                m_sources.Remove(peer);
            }
            return started;
        }
        LOG(LOG_INFO, u"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d",
            desc, peer->dataPath(), run->start, run->end,
            static_cast<int32_t>(m_sources.peers().size()));
        started = true;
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
    LOG(LOG_INFO, u"%s block+gap begin: %s", GetFullPath(), BlockText());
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
    LOG(LOG_INFO, u"%s block+gap end: %s", GetFullPath(), BlockText());
    HandOutRuns();
    if (written > 0 || closed) {
        // Saved once the peer is busy again: its connection does not idle while the file is
        // written. The new block has nothing received yet, so the saved gaps are the same.
        SaveMeta();
    }
}

bool CDownloadTask::OnTimer() {
    assert(IsOnMainThread());
    const uint32_t now = DownloadNow();
    if (m_noPeerTick == 0) {
        if (m_sources.empty()) {
            m_noPeerTick = now;
        }
    } else if (!m_sources.empty()) {
        m_noPeerTick = 0;
    }
    if (m_noPeerTick != 0 && now - m_noPeerTick > 10000) {
        return false;
    }
    const int64_t completed = GetCompletedSize();
    const uint32_t speed = m_sources.TakeSpeedSamples(now);
    if (m_sources.CheckFallbackCdn(now)) {
        HandOutRuns();
    }
    CheckAnswerDeadlines(now);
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
    LOG(LOG_INFO, u"%s 任务下载 speed:%d completed:%lld/%lld peer_count:%d", m_request.url, speed,
        completed, m_request.size, static_cast<int32_t>(m_sources.peers().size()));
    if (m_request.progress) {
        m_request.progress(static_cast<int32_t>(m_request.userContext), m_request.size, completed,
                           speed);
    }
    return true;
}

void CDownloadTask::OnTaskCompleted(int32_t ec) {
    assert(IsOnMainThread());
    if (m_finished) {
        return;
    }
    AddTaskRecord(u"任务状态", FormatWide(u"下载完成 code:%d", ec));
    m_status = ec == 0 ? 1 : 2;
    // A finished file needs no resume state, unless it cannot be moved onto the target.
    StopTask(ec != 0);
    m_taskLog->SetFinished();
    FillStats();
    m_taskLog->MakeReport();
    int32_t et = 0;
    if (ec != 0) {
        et = 3;
    } else {
        uint32_t error = 0;
        if (MoveFileRetry(GetDataPath(), GetFullPath(), kMoveRetries, &error) ||
            (error == 2 /* ERROR_FILE_NOT_FOUND: the target was complete already */ &&
             GetFileSize(GetFullPath()) == m_request.size)) {
            DeleteMeta();
        } else {
            LOG(LOG_INFO, u"文件下载完成，但是文件重命名失败 et:%d", static_cast<int32_t>(error));
            et = static_cast<int32_t>(error);
            SaveMeta(SaveWhen::kNow);  // no gap is left: the next run moves it
        }
    }
    LOG(LOG_INFO, u"task:%s OnTaskCompleted:et %d,ec,%d", GetFullPath(), et, ec);
    m_finished = Outcome{et, ec};
}

void CDownloadTask::CheckAnswerDeadlines(uint32_t now) {
    for (const DeadlineMiss& miss : MissedDeadlines(m_sources.Facts(now))) {
        CDownloadPeer* peer = FindPeer(miss.id);
        peer->MissDeadline(now + SpareWaitMs(peer->missedDeadlines() + 1));
        const std::u16string record =
            FormatWide(u"下载源%s %dms未应答(期限%dms)，第%d次，交给其他源",
                       peer->GetServerAddress(), static_cast<int32_t>(miss.waitedMs),
                       static_cast<int32_t>(miss.deadlineMs), peer->missedDeadlines());
        AddTaskRecord(u"源重试", record);
        LOG(LOG_INFO, u"%s", record);
        peer->EndRun(kHttpErrUser, CHttpDownloadPeer::kAnswerLate);
    }
}

void CDownloadTask::OnPeerAnswered(CDownloadPeer* peer, const std::u16string& validator,
                                   bool noRanges) {
    assert(IsOnMainThread());
    const std::u16string address = peer->GetServerAddress();
    const std::u16string downloading = m_version.validator();
    const FileVersion::Answer answer = m_version.Judge(validator);
    if (answer == FileVersion::Answer::kFirst) {
        LOG(LOG_INFO, u"文件版本 %s %s", validator, GetFullPath());
        // With the first bytes it holds: a state that claims none may as well wait for them.
        m_saveDue = true;
    }
    if (answer == FileVersion::Answer::kFirst || answer == FileVersion::Answer::kSame) {
        // The same version (or one that cannot be told): a 200 to a range is a server without
        // ranges, not a new file.
        if (noRanges && TermsOfRun().soleSource &&
            m_version.NoteNoRanges(FormatWide(u"源%s不支持断点续传", address))) {
            AddTaskRecord(u"任务状态",
                          m_version.noRangesReason() + u"，从头下载整个文件，中断后无法续传");
            LOG(LOG_INFO, u"%s %s", m_version.noRangesReason(), GetFullPath());
            m_saveDue = true;
        }
        return;
    }
    const std::u16string why =
        FormatWide(u"源%s的文件版本%s与下载中的版本%s不同", address, validator, downloading);
    if (answer == FileVersion::Answer::kBehind) {
        LOG(LOG_ERROR, u"%s，该源已过时", why);
        OnPeerFailed(peer, kHttpErrUser, CHttpDownloadPeer::kOtherVersion);
        return;
    }
    StartAfresh(validator, why);
}

void CDownloadTask::StartAfresh(const std::u16string& validator, const std::u16string& why) {
    LOG(LOG_ERROR, u"文件已变更，重新下载 %s %s", GetFullPath(), why);
    AddTaskRecord(u"任务状态", why + u"，文件已变更，重新下载");
    if (m_version.ChangedTooOften()) {
        AddTaskRecord(u"任务状态", u"文件在下载中反复变更");
        OnTaskCompleted(kTaskFileChanged);
        return;
    }
    m_sources.RecordTimes();
    ClearTask();
    if (m_blockCheck) {
        m_blockCheck->ReopenAll();
    }
    m_sources.ForgetBadBlocks();
    m_version.Adopt(validator);
    m_gaps.Reset();
    TellFollower();
    // At once: the saved state claims bytes of the version left behind.
    m_lastSaveTick.reset();
    SaveMeta();
    m_sources.CreateInitial();
    HandOutRuns();
}

void CDownloadTask::RecordPause() {
    const int64_t completed = GetCompletedSize();
    AddTaskRecord(
        u"任务状态",
        FormatWide(u"暂停下载,%d%%,已下载%s,下载速度为%s/秒", PercentOf(completed, m_request.size),
                   FormatSize(completed, true), FormatSize(m_sources.HttpSpeed(), true)));
}

void CDownloadTask::FillStats() {
    ProtoValue& stats = m_taskLog->stats();
    const int64_t downloaded = m_meta.CompletedFromValue();
    const int64_t elapsed = m_costTime + static_cast<uint32_t>(DownloadNow() - m_startTick);
    stats[u"size"] = m_request.size;
    stats[u"download_size"] = downloaded;
    stats[u"time_comsuming"] = elapsed / 1000 == 0 ? int64_t{1} : elapsed / 1000;
    stats[u"avg_speed"] = elapsed == 0 ? int64_t{0} : downloaded * 1000 / elapsed;
    stats[u"status"] = static_cast<int64_t>(m_status);
    stats[u"is_cdn"] = int64_t{m_sources.isCdn() ? 1 : 0};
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
    auto cap = bytesPerSecond > 0 ? std::make_shared<CSpeedCap>(bytesPerSecond) : nullptr;
    if (cap) {
        LOG(LOG_INFO, u"下载限速 %lld 字节/秒 %s", cap->bytesPerSecond(), GetFullPath());
    }
    m_sources.SetSpeedCap(std::move(cap));
}

void CDownloadTask::OnPeerResolved(CDownloadPeer* peer) {
    m_sources.OnResolved(peer);
}

void CDownloadTask::OnPeerRedirected(const std::u16string& serverAddress,
                                     const std::u16string& location) {
    m_sources.OnRedirected(serverAddress, location);
}

void CDownloadTask::OnPeerProxyBypassed(CDownloadPeer* peer, const std::u16string& proxy,
                                        const std::u16string& cause) {
    m_sources.OnProxyBypassed(peer, proxy, cause);
}

void CDownloadTask::OnPeerRetry(CDownloadPeer* peer, int32_t et, int32_t ec, int32_t times) {
    m_sources.OnRetry(peer, et, ec, times);
    // An idle source need not wait out the retry for the run this one holds (StealRun).
    HandOutRuns();
}
