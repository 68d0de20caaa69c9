// The download event registry: peers send their events here, synchronously, and every
// registered listener (the task queue) receives them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/core/ProtoValue.h"

// Event types a peer sends; the value always holds "peer" and "full_name".
enum DownloadEventType : int32_t {
    kEventBlockEnded = 5,  // a, b: et, ec
    kEventResolved = 6,    // "server_ip"
    kEventRedirected = 7,  // "log_name", "location"
    kEventRetry = 9,       // "et", "ec", "times"
};

class DAEventListener {
public:
    virtual ~DAEventListener() = default;
    virtual void OnEvent(int32_t type, int32_t a, int32_t b, const ProtoValue& event) = 0;
};

namespace DownloadEvents {

// False when the listener was registered already.
bool AddListener(DAEventListener* listener);
void RemoveListener(DAEventListener* listener);
// Calls every listener registered when the dispatch began, in order.
void Dispatch(int32_t type, int32_t a, int32_t b, const ProtoValue& event);

}  // namespace DownloadEvents
