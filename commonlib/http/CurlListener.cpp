/*
 * Carries transfer events to listeners on the main thread and drops those whose listener is gone.
 * A global map pairs each live listener's address with a serial number, entered at construction
 * and erased at destruction. PostCurlEvent only queues; the check against the map happens at
 * delivery, when the listener may have died since.
 */
#include "commonlib/http/CurlListener.h"

#include <map>
#include <mutex>

#include "commonlib/http/CurlBase.h"
#include "commonlib/thread/MainThreadTask.h"

namespace {

// Built on first use, like the map below, so a listener constructed during static initialisation
// finds both ready.
std::mutex& LiveLock() {
    static std::mutex lock;
    return lock;
}

std::map<const CurlListener*, uint64_t>& LiveListeners() {
    static std::map<const CurlListener*, uint64_t> listeners;
    return listeners;
}

uint64_t g_lastSerial = 0;  // under LiveLock

// Looks the address up without dereferencing it. If serial 3 died and serial 7 now has its
// address, an event meant for 3 finds 7 and is dropped.
bool IsAlive(const CurlListener* listener, uint64_t serial) {
    std::lock_guard<std::mutex> guard(LiveLock());
    auto it = LiveListeners().find(listener);
    return it != LiveListeners().end() && it->second == serial;
}

uint64_t Register(const CurlListener* listener) {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveListeners()[listener] = ++g_lastSerial;
    return g_lastSerial;
}

void DeliverCurlEvent(CurlEvent event, const CRefPtr<CCurlBase>& curl, int64_t value,
                      const ProtoValue& headers) {
    CurlListener* listener = curl->GetListener();
    // The lock is released again before the handler runs, so a handler may create or destroy
    // listeners without deadlock.
    if (!listener || !IsAlive(listener, curl->GetListenerSerial())) {
        return;
    }
    switch (event) {
        case CurlEvent::Done:
            listener->OnCurlDone(curl, static_cast<int32_t>(value));
            break;
        case CurlEvent::RecvProgress:
            listener->OnCurlRecvProgress(curl, static_cast<uint32_t>(value));
            break;
        case CurlEvent::SendProgress:
            listener->OnCurlSendProgress(curl, static_cast<uint32_t>(value));
            break;
        case CurlEvent::Header:
            listener->OnCurlHeader(curl, static_cast<int32_t>(value), headers);
            break;
        case CurlEvent::Removed:
            listener->OnCurlRemoved(curl, static_cast<int32_t>(value));
            break;
        case CurlEvent::Started:
            listener->OnCurlStarted(curl, static_cast<int32_t>(value));
            break;
    }
}

}  // namespace

CurlListener::CurlListener() : m_serial(Register(this)) {}

CurlListener::~CurlListener() {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveListeners().erase(this);
}

bool PostCurlEvent(CurlEvent event, const CRefPtr<CCurlBase>& curl, int64_t value,
                   const ProtoValue& headers) {
    return RunOnMainThread(&DeliverCurlEvent, event, curl, value, headers);
}
