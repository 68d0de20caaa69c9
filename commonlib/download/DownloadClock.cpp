/*
 * Routes both the tick reading and its test override through one shared clock, built on first use.
 */
#include "commonlib/download/DownloadClock.h"

#include "commonlib/util/ReplaceableClock.h"

namespace {

CReplaceableClock& Clock() {
    static CReplaceableClock clock;
    return clock;
}

}  // namespace

uint32_t DownloadNow() {
    return Clock().Now();
}

void SetDownloadClockForTesting(std::function<uint32_t()> clock) {
    Clock().Replace(std::move(clock));
}
