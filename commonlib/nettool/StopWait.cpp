/*
 * Wraps a plain thread sleep as a StopWait, so waits run full length.
 */
#include "commonlib/nettool/StopWait.h"

#include <chrono>
#include <thread>

StopWait NeverStop() {
    return [](uint32_t timeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    };
}
