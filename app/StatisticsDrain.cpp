#include "app/StatisticsDrain.h"

#include <cassert>

#include "commonlib/logger/Log.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/MessageLoop.h"

bool DrainStatistics(int64_t timeoutMs) {
    assert(IsOnMainThread());
    BigDataLog& log = BigDataLog::Instance();
    const bool drained = platform::RunMessageLoopUntil(
        [&log] {
            if (!log.sending()) {
                log.Flush();
            }
            return !log.sending() && log.pendingCount() == 0;
        },
        timeoutMs);
    if (!drained) {
        LOG(LOG_WARN, u"statistics not sent at exit: %d queued, in flight:%d",
            static_cast<int32_t>(log.pendingCount()), log.sending() ? 1 : 0);
    }
    return drained;
}
