#include "commonlib/http/EngineClock.h"

#include "commonlib/util/ReplaceableClock.h"

namespace {

CReplaceableClock& Clock(EngineTick tick) {
    static CReplaceableClock clocks[2];
    return clocks[tick == EngineTick::kRequests ? 0 : 1];
}

}  // namespace

uint32_t EngineNow(EngineTick tick) {
    return Clock(tick).Now();
}

void SetEngineTickForTesting(EngineTick tick, std::function<uint32_t()> now) {
    Clock(tick).Replace(std::move(now));
}
