/*
 * Keeps one process-wide list of listener pointers and passes events to it through a task posted
 * to the main thread. The list does not own the listeners: each must be removed before it is
 * destroyed.
 */
#include "commonlib/download/DownloadEvents.h"

#include <algorithm>
#include <cassert>

#include "commonlib/thread/MainThreadTask.h"

namespace DownloadEvents {
namespace {

std::vector<DAEventListener*>& Listeners() {
    static std::vector<DAEventListener*> listeners;
    return listeners;
}

void Dispatch(int32_t type, int32_t a, int32_t b, ProtoValue event) {
    assert(IsOnMainThread());
    // Loops over a copy because OnEvent may add or remove listeners, which would invalidate
    // iterators into the list. One removed meanwhile is still called this round.
    const std::vector<DAEventListener*> copy = Listeners();
    for (DAEventListener* listener : copy) {
        listener->OnEvent(type, a, b, event);
    }
}

}  // namespace

bool AddListener(DAEventListener* listener) {
    assert(IsOnMainThread());
    auto& list = Listeners();
    if (std::find(list.begin(), list.end(), listener) != list.end()) {
        return false;
    }
    list.push_back(listener);
    return true;
}

void RemoveListener(DAEventListener* listener) {
    assert(IsOnMainThread());
    auto& list = Listeners();
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

bool Post(int32_t type, int32_t a, int32_t b, ProtoValue event) {
    return RunOnMainThread(&Dispatch, type, a, b, std::move(event));
}

}  // namespace DownloadEvents
