// Work split into slices that run on threads at once, for the seeding's chunking, copying and
// checking: each slice's work must touch only what is its own.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

// Runs work(0) .. work(count - 1) on threads of their own, the last on the caller's.
template <class Work>
void InParallel(size_t count, Work work) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i + 1 < count; ++i) {
        threads.emplace_back(work, i);
    }
    work(count - 1);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Bounds of slice i of count slices of size items, as even as they come.
inline size_t SliceStart(size_t size, size_t count, size_t i) {
    return size * i / count;
}
