#include "commonlib/http/RequestClock.h"

#include "commonlib/util/ReplaceableClock.h"

namespace {

CReplaceableClock& Clock() {
    static CReplaceableClock clock;
    return clock;
}

}  // namespace

uint32_t RequestNow() {
    return Clock().Now();
}

void SetRequestClockForTesting(std::function<uint32_t()> clock) {
    Clock().Replace(std::move(clock));
}
