// The download event registry: peers post their events here and every registered listener
// (the task queue) receives them on a later turn of the main loop, never inside the peer call
// that sent them. Main thread only.
//
// Which events may delete their sender: kEventRunEnded (the task drops a failed peer, or ends
// and deletes itself with all its peers) and kEventAnswered (an answer for another version of
// the file makes the task start afresh with new peers). The others only add records. An event
// whose peer is gone by the time it arrives finds no peer and is dropped.
#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/core/ProtoValue.h"

// Event types a peer sends; the value always holds "peer" and "full_name".
enum DownloadEventType : int32_t {
    kEventRunEnded = 5,      // a, b: et, ec
    kEventResolved = 6,      // "server_ip"
    kEventRedirected = 7,    // "log_name", "location"
    kEventRetry = 9,         // "et", "ec", "times"
    kEventBlockClosed = 10,  // blocks written whole while the stream goes on (closedBlocks)
    kEventAnswered = 11,     // a final 2xx answer: "validator", "no_ranges" (a 200 to a range)
    kEventProxyFailed = 12,  // a proxy failed, the source goes direct: "proxy", "cause"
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
// Queues the event for the main loop, which hands it to every listener registered at that
// time, in order. False when the main-thread dispatch is gone (the engine is shutting down).
bool Post(int32_t type, int32_t a, int32_t b, ProtoValue event);

}  // namespace DownloadEvents
