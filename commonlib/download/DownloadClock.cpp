#include "commonlib/download/DownloadClock.h"

#include "platform/Time.h"

namespace {

std::function<uint32_t()>& Clock() {
    static std::function<uint32_t()> clock;
    return clock;
}

}  // namespace

uint32_t DownloadNow() {
    return Clock() ? Clock()() : platform::GetTickCount();
}

void SetDownloadClockForTesting(std::function<uint32_t()> clock) {
    Clock() = std::move(clock);
}
