// One HTTP transfer: a curl easy handle shared, by reference count, between the request
// that created it (main thread), the transfer worker, and the tasks carrying its events.
//
// Threads
//   - The easy handle is created and set up on the main thread before the transfer is
//     handed to a workshop (CCurlWorkshop::Add); from then on only the worker touches it,
//     and the worker releases it. The destructor releases a handle still held.
//   - The static callbacks and the On... operations run on the worker inside
//     curl_multi_perform. They check the valid flag first; once it is cleared (Invalidate,
//     main thread) they return 0, so curl aborts the transfer, and the worker takes it out.
//   - Settings (listener, progress flag) are made on the main thread before the transfer is
//     handed to a workshop and not changed afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "commonlib/http/CurlTypes.h"
#include "commonlib/thread/RefPtr.h"

class CCurlWorkshop;
class CurlListener;

class CCurlBase : public CRefThreadSafeBase<CCurlBase> {
public:
    // Receive reports are throttled to one per this many ms, send reports to one per 100 ms.
    static constexpr uint32_t kRecvProgressMs = 10;
    static constexpr uint32_t kSendProgressMs = 100;

    CCurlBase(CCurlWorkshop* workshop, CurlListener* listener);
    virtual ~CCurlBase();

    // Worker thread: one header line; returns the bytes accepted.
    virtual size_t OnRecieveHeader(const char* data, size_t length) = 0;
    // Worker thread: body bytes; returns the bytes accepted (less aborts the transfer).
    virtual size_t OnRecieveBody(const char* data, size_t length) = 0;
    // Worker thread: fills buffer with request body bytes; 0 ends the body.
    virtual size_t OnSendBody(char* buffer, size_t length) = 0;
    // Worker thread: writes out body bytes the sink holds back; false when that failed.
    virtual bool FlushBody() = 0;
    // Worker thread, once body bytes are taken: how many milliseconds the next ones must wait
    // (a speed cap); 0 takes them as they come. A held transfer's receiving is paused until its
    // workshop ends the hold (EndHold).
    virtual uint32_t HoldBodyMs(size_t) { return 0; }
    // Worker thread, between curl's callbacks: the transfer knows it is over before curl does
    // (a transfer that had curl ignore the Content-Length and reads its body's end from other
    // headers): the curl result it ends with, -1 while it is not over. The workshop then ends
    // it so, whatever curl still waits for on the connection.
    virtual int EarlyEnd() const { return -1; }
    // Ends the streams' use (they stay allocated until destruction). Called by the worker once
    // a cancelled transfer is out of the multi handle, and by the destructor.
    virtual void CloseStreams() = 0;

    // Any thread (the worker clears it when it releases the handle).
    CURL* GetEasy() const { return m_easy.load(std::memory_order_acquire); }
    void SetEasy(CURL* easy) { m_easy.store(easy, std::memory_order_release); }
    // curl_easy_cleanup of the held handle, if any.
    void ReleaseEasy();

    bool IsValid() const { return m_valid.load(std::memory_order_acquire); }
    // Main thread: marks the transfer dead for its callbacks.
    void Invalidate() { m_valid.store(false, std::memory_order_release); }

    CurlListener* GetListener() const { return m_listener; }
    // The listener's serial number at the transfer's construction (0 without a listener).
    uint64_t GetListenerSerial() const { return m_listenerSerial; }
    CCurlWorkshop* GetWorkshop() const { return m_workshop; }
    void SetNotifyProgress(bool notify) { m_notifyProgress = notify; }
    // A host name that cannot exist (".invalid") and no address to connect to instead: the
    // worker ends the transfer as unresolvable without asking any name server. Set on the
    // main thread before the transfer is added.
    void SetUnresolvable(bool unresolvable) { m_unresolvable = unresolvable; }
    bool IsUnresolvable() const { return m_unresolvable; }

    // Worker thread: flushes the body sink, then reports the received bytes the throttle held
    // back, so the progress reports never count a byte the sink has not written out, and
    // at the end add up to every byte it accepted. False when the flush failed: those bytes
    // are not reported.
    bool FlushRecvProgress();
    // Worker thread: whether the transfer's receiving is paused for a hold (HoldBodyMs), and the
    // tick when the hold is over.
    bool IsHeld() const { return m_held; }
    uint32_t HeldUntil() const { return m_heldUntil; }
    // Worker thread, outside curl's callbacks: unpauses a held transfer.
    void EndHold();

    // Worker thread, between transfers' callbacks: a stream that pauses must not hold back
    // what it received before the pause. Reports the held-back bytes once the throttle's time
    // is over (a held transfer's at once); true while bytes are still held back (look again in
    // kRecvProgressMs).
    bool FlushPausedProgress();

    // The certificate check's result (X509_V_ERR_*) of a transfer that ended on a TLS peer it
    // could not verify; 0 otherwise. The worker sets it before it reports the end.
    long TlsVerifyResult() const { return m_tlsVerifyResult.load(std::memory_order_acquire); }
    void SetTlsVerifyResult(long result) {
        m_tlsVerifyResult.store(result, std::memory_order_release);
    }

    // What a proxy did in the ended transfer: its answer to CONNECT (0 when none came), and
    // whether a connection was made at all. The worker sets them before it reports the end.
    int32_t ProxyConnectCode() const { return m_proxyConnectCode.load(std::memory_order_acquire); }
    bool WasConnected() const { return m_connected.load(std::memory_order_acquire); }
    void SetConnectFacts(int32_t proxyConnectCode, bool connected) {
        m_proxyConnectCode.store(proxyConnectCode, std::memory_order_release);
        m_connected.store(connected, std::memory_order_release);
    }

    // The curl callbacks; user data is the transfer.
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user);

protected:
    std::atomic<CURL*> m_easy{nullptr};
    CurlListener* const m_listener;
    const uint64_t m_listenerSerial;
    std::atomic<bool> m_valid{true};
    std::atomic<long> m_tlsVerifyResult{0};
    std::atomic<int32_t> m_proxyConnectCode{0};
    std::atomic<bool> m_connected{false};
    CCurlWorkshop* const m_workshop;
    bool m_notifyProgress = false;
    bool m_unresolvable = false;
    // Worker thread only.
    uint64_t m_pendingBytes = 0;
    // Set by OnRecieveBody: bytes of the piece it took but dropped rather than wrote (a body's
    // bytes before the range asked for). They are not progress: the progress reports count
    // only what the sink holds.
    size_t m_droppedBytes = 0;
    uint32_t m_lastProgressTick = 0;
    bool m_held = false;
    uint32_t m_heldUntil = 0;
};
