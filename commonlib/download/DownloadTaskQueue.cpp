#include "commonlib/download/DownloadTaskQueue.h"

#include <algorithm>
#include <cassert>

#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"

CDownloadTaskQueue::~CDownloadTaskQueue() {
    // The engine has been shut down by now; tasks are dropped without stopping them.
    m_taskLogs.clear();
}

bool CDownloadTaskQueue::AddTask(CDownloadTask* task) {
    if (FindTaskByPath(task->GetFullPath())) {
        return false;
    }
    m_tasks.push_back(task);
    return true;
}

CDownloadTask* CDownloadTaskQueue::FindTaskByPath(const std::u16string& path) const {
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                           [&](const CDownloadTask* t) { return t->GetFullPath() == path; });
    return it == m_tasks.end() ? nullptr : *it;
}

CDownloadTaskQueue::EventTarget CDownloadTaskQueue::FindEventTarget(const ProtoValue& event) const {
    const int64_t identity = MetaInteger(event.get(u"peer"));
    for (CDownloadTask* task : m_tasks) {
        if (CDownloadPeer* peer = task->FindPeer(identity)) {
            return {task, peer};
        }
    }
    return {};
}

void CDownloadTaskQueue::AddDownloadFile(const std::u16string& url, const std::u16string& spareIps,
                                         const std::u16string& cdnHost, int64_t cdnMinSpeed,
                                         const std::u16string& targetPath,
                                         const std::u16string& hash, int64_t size,
                                         const std::string& statsJson, int64_t userContext,
                                         DownloadProgressCallback progress,
                                         DownloadCompletionCallback completion) {
    assert(IsOnMainThread());
    auto* task =
        new CDownloadTask(url, spareIps, cdnHost, cdnMinSpeed, targetPath, hash, size, statsJson);
    task->SetCallbacks(userContext, progress, completion);
    if (!AddTask(task)) {
        delete task;
        return;
    }
    LOG(LOG_ERROR, u"添加下载任务 url:%s", url);
    task->StartTask();
}

void CDownloadTaskQueue::CancelDownloadFile(const std::u16string& targetPath) {
    assert(IsOnMainThread());
    CDownloadTask* task = FindTaskByPath(targetPath);
    if (!task) {
        LOG(LOG_ERROR, u"CancelDownloadFile 未找到对应task %s", targetPath);
        return;
    }
    task->RecordPause();
    task->StopTask();
    RemoveTask(task);
    delete task;
}

void CDownloadTaskQueue::OnTimer() {
    assert(IsOnMainThread());
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        CDownloadTask* task = *it;
        if (task->OnTimer()) {
            ++it;
            continue;
        }
        LOG(LOG_ERROR, u"下载任务，找不到任何源！！url:%s", task->url());
        task->OnTaskCompleted(kTaskNoSource);
        it = m_tasks.begin();
    }
}

void CDownloadTaskQueue::RemoveTask(CDownloadTask* task) {
    m_tasks.remove(task);
}

void CDownloadTaskQueue::RemoveTaskLog(CDownloadTaskLog* log) {
    auto it = std::find_if(m_taskLogs.begin(), m_taskLogs.end(),
                           [log](const CRefPtr<CDownloadTaskLog>& p) { return p.get() == log; });
    if (it != m_taskLogs.end()) {
        m_taskLogs.erase(it);
    }
}

void CDownloadTaskQueue::OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& event) {
    if (type != kEventBlockEnded && type != kEventResolved && type != kEventRedirected &&
        type != kEventRetry && type != kEventBlockClosed) {
        return;
    }
    assert(IsOnMainThread());
    const auto [task, peer] = FindEventTarget(event);
    if (!task) {
        // The task stopped or dropped the peer after the event was posted.
        LOG(LOG_ERROR, u"未找到对应peer %s", event.get(u"full_name").string());
        return;
    }
    switch (type) {
        case kEventBlockEnded:
            task->OnRangeCompleted(peer, a, b);
            break;
        case kEventBlockClosed:
            task->OnBlocksClosed(peer);
            break;
        case kEventResolved:
            task->OnPeerResolved(peer);
            break;
        case kEventRedirected:
            task->OnPeerRedirected(event.get(u"log_name").string(),
                                   event.get(u"location").string());
            break;
        case kEventRetry:
            task->OnPeerRetry(peer, static_cast<int32_t>(MetaInteger(event.get(u"et"))),
                              static_cast<int32_t>(MetaInteger(event.get(u"ec"))),
                              static_cast<int32_t>(MetaInteger(event.get(u"times"))));
            break;
        default:
            break;
    }
}
