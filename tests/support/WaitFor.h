// Waits, without a message loop, for a condition another thread sets. The limit only ends a
// test that would otherwise hang: sanitizers on a busy machine make everything slower.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& done, int64_t limitMs = 60000) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
