// CDownloadTaskQueue: every running download task, the one-second step that drives them, and
// the routing of peer events to the task they belong to (found by the peer's identity among
// the living peers). It also keeps the task logs of this run until their reports are done.
//
// The queue owns its tasks and is the only caller into them: after every call it deletes the
// tasks that ended and posts their completion callbacks, so no callback runs inside the call
// that started or stepped a download (AddDownloadFile included).
//
// Main thread only (checked at the entry points in debug builds).
#pragma once

#include <list>
#include <memory>
#include <string>

#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/thread/Singleton.h"

class CDownloadTaskQueue : public CSingleton<CDownloadTaskQueue>, public DAEventListener {
public:
    CDownloadTask* FindTaskByPath(const std::u16string& path) const;
    // The task and peer a peer event names; both null when the peer is gone. The one place
    // an event's "peer" becomes a peer: it is looked up among the living, never cast.
    struct EventTarget {
        CDownloadTask* task = nullptr;
        CDownloadPeer* peer = nullptr;
    };
    EventTarget FindEventTarget(const ProtoValue& event) const;

    // Nothing happens when a task with the same target path is running already.
    // Its sources run on machinery.
    void AddDownloadFile(const DownloadRequest& request, DownloadMachinery* machinery);
    // The speed cap every download added from now on gets (CDownloadTask::SetSpeedCap), each
    // its own; 0 or less: none.
    void SetSpeedCap(int64_t bytesPerSecond) { m_speedCap = bytesPerSecond; }
    // Who hears the notices of every download added from now on (DownloadNotice.h); null: no
    // one.
    void SetNoticeCallback(DownloadNoticeCallback callback) { m_noticeCallback = callback; }
    // Stops the task (its data and meta files stay for a later resume); no callback.
    void CancelDownloadFile(const std::u16string& targetPath);
    // Steps every task once.
    void OnTimer();

    void AddTaskLog(const CRefPtr<CDownloadTaskLog>& log) { m_taskLogs.push_back(log); }
    void RemoveTaskLog(CDownloadTaskLog* log);

    void OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& event) override;

    const std::list<std::unique_ptr<CDownloadTask>>& tasks() const { return m_tasks; }
    size_t taskLogCount() const { return m_taskLogs.size(); }

private:
    friend class CSingleton<CDownloadTaskQueue>;
    CDownloadTaskQueue() = default;
    ~CDownloadTaskQueue() override;

    // Deletes the tasks that have ended and posts their completion callbacks.
    void ReapFinished();

    std::list<std::unique_ptr<CDownloadTask>> m_tasks;
    std::list<CRefPtr<CDownloadTaskLog>> m_taskLogs;
    int64_t m_speedCap = 0;
    DownloadNoticeCallback m_noticeCallback = nullptr;
};
