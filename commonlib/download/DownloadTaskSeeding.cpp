// The task's seeds: what other files hold of the download's file is copied into the data file
// (TaskSeeding.h) before the sources start on the rest.
#include <algorithm>

#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/TaskSeeding.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

void CDownloadTask::SetAsideOldData() {
    if (!m_blockCheck || !m_request.chunkMap || GetFileSize(GetDataPath()) <= 0) {
        return;
    }
    // The lock and the state writer are of the file moved; the new one gets its own.
    m_dataFile.Release();
    uint32_t error = 0;
    if (MoveFileRetry(GetDataPath(), OldDataPath(), 0, &error)) {
        AddTaskRecord(u"种子", u"the data file holds another version: kept aside as a seed");
    } else {
        LOG(LOG_ERROR, u"无法将旧数据文件移作种子 %s error %u", GetDataPath(), error);
    }
}

bool CDownloadTask::StartSeeding() {
    std::vector<std::u16string> seeds = m_request.seeds;
    // Closest to the file of all: the bytes of an earlier download of it (left there too by a
    // run stopped while seeding).
    const bool oldData = GetFileSize(OldDataPath()) > 0;
    if (oldData) {
        seeds.insert(seeds.begin(), OldDataPath());
    }
    if (oldData && (!m_blockCheck || !m_request.chunkMap)) {
        DeleteFileRetry(OldDataPath(), 0);  // of no use without them
    }
    if (seeds.empty() || !m_request.chunkMap) {
        return false;
    }
    if (!m_blockCheck) {
        // Copied bytes are checked by the block hashes alone: without them a seed that lies
        // would make a wrong file.
        AddTaskRecord(u"种子", u"no block hashes: the seeds are not used");
        LOG(LOG_INFO, u"没有块哈希，不使用种子文件 %s", GetFullPath());
        return false;
    }
    if (m_request.chunkMap->map.fileSize != m_request.size) {
        AddTaskRecord(u"种子", FormatWide(u"the chunk map is of a file of %lld bytes, not %lld: "
                                          u"the seeds are not used",
                                          m_request.chunkMap->map.fileSize, m_request.size));
        return false;
    }
    SeedingJob job;
    job.seeds = seeds;
    job.chunkMap = m_request.chunkMap;
    job.blockHashes = *m_request.blockHashes;
    job.dataPath = GetDataPath();
    job.gaps = m_gaps.gaps();
    LOG(LOG_INFO, u"开始从%zu个种子文件复制 %s", seeds.size(), GetFullPath());
    m_seeding = std::make_unique<CTaskSeeding>(std::move(job), [this] { OnSeeded(); });
    return true;
}

void CDownloadTask::OnSeeded() {
    const SeedingOutcome outcome = m_seeding->TakeOutcome();
    m_seeding.reset();
    for (const ByteSpan& span : outcome.filled) {
        m_gaps.Close(span.offset, span.end() - 1);
    }
    m_seedPartBlocks = outcome.partBlocks;
    if (!outcome.stopped) {
        DeleteFileRetry(OldDataPath(), 0);
    }
    for (const SeedUse& seed : outcome.seeds) {
        const std::u16string line =
            seed.unused.empty()
                ? FormatWide(u"seed %s: %lld bytes copied", PathForPerson(seed.path),
                             seed.copiedBytes)
                : FormatWide(u"seed %s not used: %s", PathForPerson(seed.path), seed.unused);
        AddTaskRecord(u"种子", line);
        LOG(LOG_INFO, u"%s %s", line, GetFullPath());
    }
    AddTaskRecord(u"种子",
                  FormatWide(u"from seeds %lld bytes; chunk map %lld bytes in %zu requests",
                             outcome.copiedBytes, outcome.mapBytes, outcome.mapRequests));
    if (outcome.refusedBytes > 0) {
        AddTaskRecord(u"种子", FormatWide(u"%lld bytes refused: the seeds changed since they were "
                                          u"chunked",
                                          outcome.refusedBytes));
    }
    if (!outcome.failedBlocks.empty()) {
        AddTaskRecord(u"种子", FormatWide(u"%zu copied blocks failed their hash: fetched instead",
                                          outcome.failedBlocks.size()));
    }
    if (!outcome.mapFailure.empty()) {
        AddTaskRecord(u"种子", outcome.mapFailure);
    }
    if (outcome.error != 0) {
        AddTaskRecord(u"种子", FormatWide(u"the copy stopped: error %u", outcome.error));
    }
    m_taskLog->stats()[u"seed_size"] = outcome.copiedBytes;
    if (outcome.copiedBytes > 0) {
        // The copy is on the disk (flushed): the state may claim it at once.
        m_lastSaveTick.reset();
        SaveMeta();
    }
    TellFollower();
    if (m_gaps.Complete()) {
        LOG(LOG_INFO, u"种子文件已包含整个文件 %s", GetFullPath());
        OnTaskCompleted(kTaskDone);
        return;
    }
    m_sources.CreateInitial();
    HandOutRuns();
}

bool CDownloadTask::OnSeedingTimer() {
    m_progress.Report(GetCompletedSize() + m_seeding->copiedBytes(), 0);
    return true;
}

bool CDownloadTask::TakeSeedPartBlock(size_t index) {
    const auto it = std::find(m_seedPartBlocks.begin(), m_seedPartBlocks.end(), index);
    if (it == m_seedPartBlocks.end()) {
        return false;
    }
    m_seedPartBlocks.erase(it);
    return true;
}
