#include "commonlib/download/FirstByteDeadline.h"

#include <algorithm>

uint32_t FirstByteDeadlineMs(uint32_t slowestOtherAnswerMs) {
    // Four times the slowest answer leaves room for a server that is merely busier than the
    // rest; a mirror that never answers is what this is for.
    if (slowestOtherAnswerMs == 0) {
        return 0;
    }
    return std::max<uint32_t>(kFirstByteFloorMs,
                              std::min<uint32_t>(slowestOtherAnswerMs, 60000) * 4);
}

uint32_t SpareWaitMs(int32_t missed) {
    return 4000u << std::clamp(missed - 1, 0, 4);
}
