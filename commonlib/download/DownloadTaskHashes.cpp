// The task's block hashes: blocks checked as they close and when a data file is resumed, and
// the strikes of the sources that sent blocks that failed.
#include <algorithm>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/ResumeStateWriter.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

void CDownloadTask::UseBlockHashes() {
    const std::optional<BlockHashes>& hashes = m_request.blockHashes;
    if (hashes && hashes->fileSize != m_request.size) {
        LOG(LOG_ERROR, u"块哈希的文件大小%lld与下载大小%lld不符，不做块校验 %s", hashes->fileSize,
            m_request.size, GetFullPath());
    }
    m_blockCheck = hashes && hashes->fileSize == m_request.size && !hashes->blocks.empty()
                       ? std::make_shared<CBlockHashCheck>(*hashes)
                       : nullptr;
    m_sources.SetBlockCheck(m_blockCheck);
}

CDownloadTask::HashChecks CDownloadTask::CheckWrittenBlocks(int64_t start, int64_t end) {
    if (!m_blockCheck || start > end) {
        return HashChecks::kAllGood;
    }
    bool reopened = false;
    std::vector<std::pair<int64_t, std::u16string>> drops;
    const size_t last =
        std::min(static_cast<size_t>(end / kBlockHashBytes), m_blockCheck->blockCount() - 1);
    for (size_t i = static_cast<size_t>(start / kBlockHashBytes); i <= last; ++i) {
        const Range range = m_blockCheck->BlockRange(i);
        if (m_blockCheck->IsGood(i) || m_gaps.Intersects(range.start, range.end)) {
            continue;
        }
        std::vector<int64_t> writers;
        const BlockVerdict verdict = m_blockCheck->Check(i, GetDataPath(), writers);
        if (verdict == BlockVerdict::kGood) {
            m_sources.ForgetBadBlock(range.start);
            continue;
        }
        reopened = true;
        m_gaps.Reopen(range.start, range.end);
        if (verdict == BlockVerdict::kUnread) {
            // The data file's fault, not a source's: no strike.
            LOG(LOG_ERROR, u"数据块%lld无法读回校验，重新下载 %s", static_cast<int64_t>(i),
                GetDataPath());
            m_sources.ForgetBadBlock(range.start);
            continue;
        }
        const std::u16string cause =
            FormatWide(u"block %lld hash mismatch", static_cast<int64_t>(i));
        AddTaskRecord(u"块校验", cause + u"，重新下载");
        LOG(LOG_ERROR, u"%s %s，重新下载", GetFullPath(), cause);
        for (int64_t writer : m_sources.StrikeWriters(range.start, writers)) {
            drops.emplace_back(writer, cause);
        }
    }
    for (const auto& [writer, cause] : drops) {
        if (CDownloadPeer* peer = FindPeer(writer)) {
            OnPeerFailed(peer, kHttpErrUser, CHttpDownloadPeer::kBlockHashMismatch, cause);
        }
    }
    if (!drops.empty() && m_sources.empty()) {
        AddTaskRecord(u"任务状态", u"数据块反复校验失败，没有其他下载源");
        OnTaskCompleted(kTaskBlockHashFailed);
        return HashChecks::kTaskEnded;
    }
    return reopened ? HashChecks::kReopened : HashChecks::kAllGood;
}

size_t CDownloadTask::CheckSavedBlocks() {
    // Once at the start, on the main thread: the engine has no worker for file reads, and
    // the blocks must be known good before the task can call the file complete. One read of
    // the part the meta file calls done.
    const std::vector<size_t> failed = m_blockCheck->CheckSaved(m_gaps.gaps(), GetDataPath());
    for (size_t i : failed) {
        const Range range = m_blockCheck->BlockRange(i);
        m_gaps.Reopen(range.start, range.end);
        const std::u16string cause =
            FormatWide(u"block %lld hash mismatch", static_cast<int64_t>(i));
        AddTaskRecord(u"块校验", cause + u"，续传前发现，重新下载");
        LOG(LOG_ERROR, u"%s %s，续传前发现，重新下载", GetFullPath(), cause);
    }
    if (!failed.empty()) {
        SaveMeta();
    }
    return failed.size();
}

CDownloadTask::TargetCheck CDownloadTask::CheckTargetBlocks() {
    if (!m_blockCheck) {
        return TargetCheck::kPasses;
    }
    const std::vector<size_t> failed = m_blockCheck->CheckSaved(RangeList(), GetFullPath());
    if (failed.empty()) {
        return TargetCheck::kPasses;
    }
    // The file at the target is not the one downloaded: its good blocks are kept all the same.
    m_dataFile.Release();
    uint32_t error = 0;
    if (!MoveFileRetry(GetFullPath(), GetDataPath(), 0, &error)) {
        LOG(LOG_ERROR, u"无法将未通过块校验的文件移作数据文件 %s error %u", GetFullPath(), error);
        m_blockCheck->ReopenAll();
        return TargetCheck::kFails;
    }
    m_gaps.Clear();
    for (size_t i : failed) {
        const Range range = m_blockCheck->BlockRange(i);
        m_gaps.Reopen(range.start, range.end);
    }
    const std::u16string text = FormatWide(
        u"%s is there at the full size, but %zu of its %zu blocks fail the block "
        u"hashes: it is taken as the data file, and those blocks are fetched again",
        PathForPerson(GetFullPath()), failed.size(), m_blockCheck->blockCount());
    AddTaskRecord(u"块校验", text);
    Tell(kNoticeResumeLost, text);
    return LockDataFile() ? TargetCheck::kAdopted : TargetCheck::kEnded;
}
