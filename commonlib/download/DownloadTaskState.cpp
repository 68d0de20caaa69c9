// The task's one state and the log line of each change.
#include <cassert>

#include "commonlib/download/DownloadTask.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

// Names for the log line alone.
const char16_t* StateName(CDownloadTask::TaskState state) {
    switch (state) {
        case CDownloadTask::TaskState::kNew:
            return u"new";
        case CDownloadTask::TaskState::kRunning:
            return u"running";
        case CDownloadTask::TaskState::kStopped:
            return u"stopped";
        case CDownloadTask::TaskState::kSucceeded:
            return u"succeeded";
        case CDownloadTask::TaskState::kFailed:
            return u"failed";
    }
    // Reached by a value that no case above names, so the log line still gets a text.
    return u"?";
}

}  // namespace

void CDownloadTask::EnterState(TaskState state) {
    assert(IsOnMainThread());
    // Entering the state already held changes nothing and logs nothing, so callers may repeat a
    // call.
    if (state == m_state) {
        return;
    }
    // Logged before the assignment: m_state must still hold the state being left.
    LOG(LOG_INFO, u"task %s -> %s %s", StateName(m_state), StateName(state), GetFullPath());
    m_state = state;
}
