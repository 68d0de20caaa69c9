/*
 * Drives the running downloads and routes peer events to them. Adding a download, the timer step
 * and a routed event each call into tasks and then end in ReapFinished, the one place where ended
 * tasks are deleted and their completion reported. A task that ends during such a call therefore
 * stays in the list, marked finished, until the call has returned. Cancelling goes another way: it
 * stops and erases the task directly, so no completion follows. Task logs are held in a separate
 * list and outlast their tasks.
 */
#include "commonlib/download/DownloadTaskQueue.h"

#include <algorithm>
#include <cassert>

#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

void CallCompletion(DownloadCompletionCallback callback, int32_t context, int32_t et, int32_t ec) {
    callback(context, et, ec);
}

}  // namespace

CDownloadTaskQueue::~CDownloadTaskQueue() {
    // The engine has been shut down by now; tasks are dropped without stopping them.
    m_taskLogs.clear();
}

CDownloadTask* CDownloadTaskQueue::FindTaskByPath(const std::u16string& path) const {
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                           [&](const auto& t) { return t->GetFullPath() == path; });
    return it == m_tasks.end() ? nullptr : it->get();
}

// Searches by the identity number in the event, so a late event for a deleted peer finds nothing
// instead of reaching freed memory. The pointers returned are good until the task drops the peer
// or is reaped.
CDownloadTaskQueue::EventTarget CDownloadTaskQueue::FindEventTarget(const ProtoValue& event) const {
    const int64_t identity = MetaInteger(event.get(u"peer"));
    for (const auto& task : m_tasks) {
        if (CDownloadPeer* peer = task->FindPeer(identity)) {
            return {task.get(), peer};
        }
    }
    return {};
}

// The task is built before the duplicate check because it works out the full path that the check
// compares. A duplicate is dropped with its new task, and its completion callback isn't called.
void CDownloadTaskQueue::AddDownloadFile(const DownloadRequest& request,
                                         DownloadMachinery* machinery) {
    assert(IsOnMainThread());
    auto task = std::make_unique<CDownloadTask>(request, machinery);
    if (FindTaskByPath(task->GetFullPath())) {
        return;
    }
    // The cap and the notice callback must be set before StartTask, which may already open sources
    // or give a notice. The task is also in the list by then, so lookups find it. It may end while
    // starting, hence the reaping at the end.
    task->SetSpeedCap(m_speedCap);
    task->SetNoticeCallback(m_noticeCallback);
    LOG(LOG_ERROR, u"添加下载任务 url:%s", request.url);
    m_tasks.push_back(std::move(task));
    m_tasks.back()->StartTask();
    ReapFinished();
}

// A task that has finished but isn't reaped yet counts as not found: its outcome stands and
// ReapFinished will report it.
void CDownloadTaskQueue::CancelDownloadFile(const std::u16string& targetPath) {
    assert(IsOnMainThread());
    auto it = std::find_if(m_tasks.begin(), m_tasks.end(),
                           [&](const auto& t) { return t->GetFullPath() == targetPath; });
    if (it == m_tasks.end() || (*it)->finished()) {
        LOG(LOG_ERROR, u"CancelDownloadFile 未找到对应task %s", targetPath);
        return;
    }
    (*it)->RecordPause();
    (*it)->StopTask();
    m_tasks.erase(it);
}

// A task whose own step returns false has no source left and is completed as kTaskNoSource.
// Reaping waits until after the loop, since erasing inside it would invalidate the iterator in
// use.
void CDownloadTaskQueue::OnTimer() {
    assert(IsOnMainThread());
    for (const auto& task : m_tasks) {
        if (!task->finished() && !task->OnTimer()) {
            LOG(LOG_ERROR, u"下载任务，找不到任何源！！url:%s", task->request().url);
            task->OnTaskCompleted(kTaskNoSource);
        }
    }
    ReapFinished();
}

void CDownloadTaskQueue::ReapFinished() {
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        const std::optional<CDownloadTask::Outcome> outcome = (*it)->finished();
        if (!outcome) {
            ++it;
            continue;
        }
        // The callback and context are copied out before the erase, which destroys the task and
        // its request with it. By the time the callback runs, the task is out of the list and its
        // path is free for a new download.
        const DownloadCompletionCallback callback = (*it)->request().completion;
        const int32_t context = static_cast<int32_t>((*it)->request().userContext);
        it = m_tasks.erase(it);
        if (callback &&
            !RunOnMainThread(&CallCompletion, callback, context, outcome->et, outcome->ec)) {
            // No dispatcher: the engine is being torn down, and no one loops to call it later.
            callback(context, outcome->et, outcome->ec);
        }
    }
}

// A log that isn't in the list is ignored. The erase may release the last reference, so a caller
// that still needs the log must hold its own, as MakeReport does.
void CDownloadTaskQueue::RemoveTaskLog(CDownloadTaskLog* log) {
    auto it = std::find_if(m_taskLogs.begin(), m_taskLogs.end(),
                           [log](const CRefPtr<CDownloadTaskLog>& p) { return p.get() == log; });
    if (it != m_taskLogs.end()) {
        m_taskLogs.erase(it);
    }
}

void CDownloadTaskQueue::OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& event) {
    assert(IsOnMainThread());
    // Lets through just the event types handled below; others end here, before the peer lookup,
    // and aren't logged as lost.
    if (type != kEventRunEnded && type != kEventResolved && type != kEventRedirected &&
        type != kEventRetry && type != kEventBlockClosed && type != kEventAnswered &&
        type != kEventProxyFailed) {
        return;
    }
    assert(IsOnMainThread());
    const auto [task, peer] = FindEventTarget(event);
    if (!task || task->finished()) {
        // The task stopped or dropped the peer after the event was posted.
        LOG(LOG_ERROR, u"未找到对应peer %s", event.get(u"full_name").string());
        return;
    }
    switch (type) {
        case kEventRunEnded:
            task->OnRunEnded(peer, a, b);
            break;
        case kEventBlockClosed:
            task->OnBlocksClosed(peer);
            break;
        case kEventAnswered:
            task->OnPeerAnswered(peer, MetaString(event.get(u"validator")),
                                 MetaInteger(event.get(u"no_ranges")) != 0);
            break;
        case kEventResolved:
            task->OnPeerResolved(peer);
            break;
        case kEventRedirected:
            // A redirect is passed on by the names in the event, without the peer, unlike the
            // other cases.
            task->OnPeerRedirected(event.get(u"log_name").string(),
                                   event.get(u"location").string());
            break;
        case kEventRetry:
            task->OnPeerRetry(peer, static_cast<int32_t>(MetaInteger(event.get(u"et"))),
                              static_cast<int32_t>(MetaInteger(event.get(u"ec"))),
                              static_cast<int32_t>(MetaInteger(event.get(u"times"))));
            break;
        case kEventProxyFailed:
            task->OnPeerProxyBypassed(peer, event.get(u"proxy").string(),
                                      event.get(u"cause").string());
            break;
        default:
            break;
    }
    // The handler may have ended the task. After this call task and peer may point to deleted
    // objects, so nothing may use them below it.
    ReapFinished();
}
