// The transfer worker: one thread that drives a curl multi handle.
//
// Requests hand their transfers over with Add and take them back with Remove; the worker
// adds them to the multi handle, runs them, and reports OnCurlStarted, OnCurlDone and
// OnCurlRemoved to each transfer's listener on the main thread (CurlListener.h).
//
// The worker sleeps in curl_multi_poll: on the transfers' sockets and curl's timers while
// transfers run (and until the first hold of a transfer held back by a speed cap is over),
// otherwise until woken. Add, Remove and StopThread wake it with
// curl_multi_wakeup, so an idle workshop uses no CPU and a new transfer starts at once.
//
// Threads
//   Init, UnInit, Add, Remove, StartThread, StopThread: the controlling (main) thread.
//   Add and Remove touch only the pending lists under m_lock and wake the worker.
//   Run: the worker; it alone uses the multi handle and m_cleanList while it runs.
// Lock order: m_lock is the outer lock; posting to the main thread happens inside it.
//
// Lifecycle: construct, Init, StartThread ... StopThread, UnInit, delete. Every list entry
// holds a reference, so a transfer lives while the workshop knows it.
#pragma once

#include <list>

#include "commonlib/http/CurlBase.h"
#include "commonlib/http/CurlTypes.h"
#include "commonlib/http/SpeedCenter.h"
#include "commonlib/thread/Lock.h"
#include "commonlib/thread/RefPtr.h"
#include "commonlib/thread/SimpleThread.h"

class CCurlWorkshop : public CSimpleThread {
public:
    CCurlWorkshop();
    // Stops the thread (without limit) and releases what UnInit would.
    virtual ~CCurlWorkshop();

    // Sets the stop request, wakes the worker out of its poll, then waits as CSimpleThread
    // does.
    bool StopThread(uint32_t timeoutMs) override;
    void Run() override;

    // Creates the multi handle (once). Before StartThread.
    bool Init();
    // After StopThread: releases the running transfers' easy handles and the multi handle,
    // drops every list entry; posts nothing.
    void UnInit();

    // False before Init / after UnInit (the transfer will never run). Adding a transfer
    // cancels its pending removal.
    [[nodiscard]] bool Add(const CRefPtr<CCurlBase>& curl);
    bool Remove(const CRefPtr<CCurlBase>& curl);

    CSpeedCenter& GetSpeedCenter() { return m_speed; }

private:
    using TransferList = std::list<CRefPtr<CCurlBase>>;

    // Under m_lock: interrupts the worker's poll.
    void WakeLocked();
    // One pass: the pending lists, then curl_multi_perform. 1 if transfers run.
    int Perform();
    void ProcessLists();
    // Finished transfers: OnCurlDone, then the handle is released. Their number.
    int CollectDone();
    // Transfers that know they are over (CCurlBase::EarlyEnd) end with their result, whatever
    // curl still waits for; their connection is closed.
    void EndEarlyEnds();
    // Reports the end of a transfer with result and releases its handle.
    void Finish(const CRefPtr<CCurlBase>& curl, int result);
    // Reports what paused transfers hold back; true while some still hold bytes back.
    bool FlushPausedProgress();
    // Unpauses the transfers whose hold on their body bytes is over (CCurlBase::HoldBodyMs);
    // the milliseconds until the next hold is over, -1 when no transfer is held.
    int EndDueHolds();
    // Worker: takes the handle out of the multi handle and releases it.
    void ReleaseTransferHandle(CCurlBase* curl);

    CURLM* m_multi = nullptr;
    TransferList m_addList;
    TransferList m_runList;
    TransferList m_removeList;
    TransferList m_cleanList;
    CLock m_lock;
    CSpeedCenter m_speed;
};
