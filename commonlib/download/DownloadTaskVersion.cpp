// The task's answers to the file's version its sources report (FileVersion.h judges them):
// the first one becomes the download's, an older one's source is dropped, a newer one starts
// the download afresh.
#include <cassert>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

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
        if (noRanges && m_runs.TermsOfRun().soleSource &&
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
