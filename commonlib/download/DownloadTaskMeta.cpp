// The task's resume state in its meta file, and the lock on its data file.
#include "commonlib/download/DownloadErrorText.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/ResumeStateWriter.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace {

void CallNotice(DownloadNoticeCallback callback, int32_t context, int32_t notice,
                std::u16string text) {
    callback(context, notice, text);
}

}  // namespace

// kNone covers a missing file, a state of another size or hash, and a source without ranges; kLost
// means a damaged file. In these cases the gap list stays cleared and the saved log isn't
// restored. Only kResumed hands the saved state on to the task's members.
CDownloadTask::Resume CDownloadTask::LoadMeta() {
    m_gaps.Clear();
    const std::u16string dataPath = GetDataPath();
    const MetaLoad load = m_meta.LoadFile(m_dataFile.metaPath());
    if (load == MetaLoad::kMissing) {
        LOG(LOG_INFO, u"无任务断点信息 %s", dataPath);
        return Resume::kNone;
    }
    if (load == MetaLoad::kDamaged) {
        AddTaskRecord(u"任务状态", u"断点信息已损坏: " + m_meta.damage());
        return Resume::kLost;
    }
    int64_t dataTime = 0;
    // The data file's time goes into the log line below and nowhere else here; AcceptResumeState
    // isn't given it.
    GetFileMTime(dataPath, dataTime);
    ResumeState saved = DecodeResumeState(m_meta.value());
    LOG(LOG_INFO, u"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s",
        dataTime, saved.dataTime, m_request.size, saved.size, m_request.hash, saved.hash);
    if (!AcceptResumeState(saved, m_request.size, m_request.hash)) {
        LOG(LOG_ERROR, u"断点信息与任务不符，重新下载 %s", dataPath);
        // Empties the value already read, so that the refused state doesn't linger in m_meta.
        m_meta.value() = ProtoValue();
        return Resume::kNone;
    }
    if (saved.noRanges) {
        // The last run read the file as one stream from a source without ranges: the bytes in
        // the data file cannot be told apart from a new version's, so it starts from byte 0.
        LOG(LOG_ERROR, u"上次下载的源不支持断点续传，从头下载 %s %s", dataPath,
            saved.noRangesReason);
        AddTaskRecord(u"任务状态", FormatWide(u"%s，从头下载", saved.noRangesReason));
        m_meta.value() = ProtoValue();
        return Resume::kNone;
    }
    m_gaps.Assign(std::move(saved.gaps));
    m_version.Resume(saved.validator);
    m_sources.Resume(saved.p2pBytes, saved.isCdn);
    m_progress.Resume(saved.costTime);
    m_taskLog->LoadSaved(saved.log);
    return Resume::kResumed;
}

// Collects the state from the task's parts, encodes it and passes it to the data file's writer.
// kNow goes through SaveNow, anything else through Post. Without a writer, a known size or a data
// file it returns before touching the pacing fields.
void CDownloadTask::SaveMeta(SaveWhen when) {
    CResumeStateWriter* writer = m_dataFile.stateWriter();
    if (!writer || m_request.size <= 0 || !m_dataFile.Exists()) {
        return;  // nothing of ours to resume: a meta file would describe no data
    }
    const uint32_t now = DownloadNow();
    // The first save passes because there is no earlier tick. The unsigned subtraction stays right
    // when the 32-bit clock wraps: from 4294967000 to 200 it gives 496. A paced save that comes
    // too early is only marked as due.
    if (when == SaveWhen::kPaced && m_lastSaveTick && now - *m_lastSaveTick < kSaveIntervalMs) {
        m_saveDue = true;
        return;
    }
    m_saveDue = false;
    m_lastSaveTick = now;
    ResumeState state;
    GetFileMTime(GetDataPath(), state.dataTime);
    state.size = m_request.size;
    state.hash = m_request.hash;
    state.p2pBytes = m_sources.p2pBytes();
    state.costTime = m_progress.CostTime(DownloadNow());
    state.isCdn = m_sources.isCdn();
    state.validator = m_version.validator();
    // A recorded reason is what makes the state unfit for resuming: LoadMeta sees this flag in the
    // next run and starts from byte 0.
    state.noRanges = !m_version.noRangesReason().empty();
    state.noRangesReason = m_version.noRangesReason();
    state.log = m_taskLog->SavedPart();
    // What has not arrived yet, now: every byte outside it has been written into the data
    // file already, so the flush the writer starts after this covers all it claims.
    state.gaps = m_gaps.NotArrived(m_sources.RunsInFlight());
    m_meta.value() = EncodeResumeState(state);
    m_meta.SetPath(m_dataFile.metaPath());
    if (when == SaveWhen::kNow) {
        // Seal is called last, once both the value and the path are in place.
        writer->SaveNow(m_meta.Seal());
    } else {
        writer->Post(m_meta.Seal());
    }
    // Asked after each save handed over, so a failure the writer noted for an earlier posted save
    // is also told here.
    TellSaveFailure();
}

// A failed save doesn't end the task. It goes to the program log, to the task's record and, with a
// readable path and error text, to the notice callback.
void CDownloadTask::TellSaveFailure() {
    CResumeStateWriter* writer = m_dataFile.stateWriter();
    if (!writer) {
        return;
    }
    const std::optional<CResumeStateWriter::Failure> failure = writer->TakeNewFailure();
    if (!failure) {
        return;
    }
    LOG(LOG_ERROR, u"保存断点信息失败 %s: %s %s error %u", m_meta.path(), failure->step,
        failure->path, failure->error);
    AddTaskRecord(u"任务状态",
                  FormatWide(u"保存断点信息失败: %s error %u", failure->step, failure->error));
    Tell(kNoticeSaveFailed,
         FormatWide(u"cannot save the resume state: %s %s failed (%s); the download goes on, "
                    u"but an interruption now loses what arrived since the last save",
                    failure->step, PathForPerson(failure->path),
                    DescribeSystemError(failure->error)));
}

// The writer is told to discard first; a save still waiting there could otherwise put the file
// back after it was deleted.
void CDownloadTask::DeleteMeta() {
    if (CResumeStateWriter* writer = m_dataFile.stateWriter()) {
        writer->Discard();
    }
    DeleteFileRetry(m_dataFile.metaPath(), 0);
    LOG(LOG_INFO, u"配置零时文件已经删除完毕");
}

// On failure the task has already been completed with kTaskDataFileBusy when this returns false,
// so the caller must stop work on it, as CheckTargetBlocks does by returning kEnded.
bool CDownloadTask::LockDataFile() {
    if (m_dataFile.Lock()) {
        return true;
    }
    AddTaskRecord(u"任务状态", u"数据文件正被其他进程写入");
    OnTaskCompleted(kTaskDataFileBusy);
    return false;
}

// Falls back to the path as given when it has no host form, so a message still names the file.
std::u16string CDownloadTask::PathForPerson(const std::u16string& path) {
    std::string host;
    return platform::ToHostPath(path, host) ? Utf8ToWide(host) : path;
}

// The text is logged even when no callback is set. The callback goes through RunOnMainThread
// instead of being called here, in the middle of the task's own work.
void CDownloadTask::Tell(DownloadNotice notice, const std::u16string& text) const {
    LOG(LOG_INFO, u"notice %d: %s", static_cast<int32_t>(notice), text);
    if (m_noticeCallback) {
        RunOnMainThread(&CallNotice, m_noticeCallback, static_cast<int32_t>(m_request.userContext),
                        static_cast<int32_t>(notice), text);
    }
}
