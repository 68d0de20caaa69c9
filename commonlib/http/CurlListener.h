// The receiver of transfer events, and the one way events reach it.
//
// Every call arrives on the main thread with the transfer as a reference. Events are posted
// by the transfer worker (started, done, removed) and by the transfer's own callbacks on
// that worker (header, progress), through the main-thread task dispatch; for one transfer
// they arrive in the order they were posted: OnCurlStarted first, then headers and
// progress, then OnCurlDone or OnCurlRemoved.
//
// Lifetime: a listener is created and destroyed on the main thread. One destroyed while
// events for it are still queued never receives them, nor does a later listener that happens
// to get the same address (delivery checks the listener's serial number, taken by the
// transfer at its construction), so an engine can be shut down while its worker's last posts
// are in flight.
#pragma once

#include <cstdint>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/RefPtr.h"

class CCurlBase;

class CurlListener {
public:
    // The transfer ended; code is curl's result, 0 on success.
    virtual void OnCurlDone(const CRefPtr<CCurlBase>& curl, int32_t code) = 0;
    // Body bytes received since the previous report.
    virtual void OnCurlRecvProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) = 0;
    // Request body bytes handed to curl by one read.
    virtual void OnCurlSendProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) = 0;
    // The end of a response's header block (headers: object of name -> wide value), or, for
    // an error status, one call per header line with a null value.
    virtual void OnCurlHeader(const CRefPtr<CCurlBase>& curl, int32_t status,
                              const ProtoValue& headers) = 0;
    // The transfer was taken out because its request stopped it (value 0).
    virtual void OnCurlRemoved(const CRefPtr<CCurlBase>& curl, int32_t value) = 0;
    // The transfer was added to the worker's multi handle (value 0).
    virtual void OnCurlStarted(const CRefPtr<CCurlBase>& curl, int32_t value) = 0;

    virtual ~CurlListener();

    // Unique for the process's lifetime.
    uint64_t GetListenerSerial() const { return m_serial; }

protected:
    CurlListener();
    CurlListener(const CurlListener&) = delete;
    CurlListener& operator=(const CurlListener&) = delete;

private:
    const uint64_t m_serial;
};

enum class CurlEvent { Done, RecvProgress, SendProgress, Header, Removed, Started };

// Any thread: queues the event for the transfer's listener. value is the curl code, the byte
// count, the status or 0, as the event needs; headers only for CurlEvent::Header. False when
// the dispatch refused the post (no dispatch window).
bool PostCurlEvent(CurlEvent event, const CRefPtr<CCurlBase>& curl, int64_t value,
                   const ProtoValue& headers = ProtoValue());
