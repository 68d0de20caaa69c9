// The request scheduler of one HTTP engine: lists its requests, starts at most
// m_maxRunning of them at a time (priority 1 before 0, in order of addition), numbers them,
// restarts delayed ones, ends those that run past their time-out, and, as the listener of
// every transfer its requests start, forwards transfer events to the owning request.
//
// A request starts once the proxy of its attempt is known (CHttpBase::FindRoute); the scheduler
// listens to the process's proxy routes and schedules again whenever the desktop answers.
//
// Threads: main thread only, no lock (checked at the entry points in debug builds). Requests
// are added and removed on the main thread.
// Ownership: requests are not owned; a request leaves through its own Stop (or Clear).
//
// The API engine (HttpInit / HttpUnInit) is one workshop and one manager with a limit of
// 10, process-wide, for the API commands.
#pragma once

#include <cstdint>
#include <vector>

#include "commonlib/http/CurlListener.h"

class CHttpBase;
class CCurlWorkshop;

class CHttpMgr : public CurlListener {
public:
    explicit CHttpMgr(int32_t maxRunning);
    ~CHttpMgr() override;

    void OnCurlDone(const CRefPtr<CCurlBase>& curl, int32_t code) override;
    void OnCurlRecvProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) override;
    void OnCurlSendProgress(const CRefPtr<CCurlBase>& curl, uint32_t bytes) override;
    void OnCurlHeader(const CRefPtr<CCurlBase>& curl, int32_t status,
                      const ProtoValue& headers) override;
    void OnCurlRemoved(const CRefPtr<CCurlBase>& curl, int32_t value) override;
    void OnCurlStarted(const CRefPtr<CCurlBase>& curl, int32_t value) override;

    // Lists the request (binding it to this manager) and gives it its identifier; an already
    // listed request keeps its identifier. Schedules unless the request is delayed.
    virtual uint64_t Add(CHttpBase* request);
    // Unlists the request; frees its running slot and schedules if it had one.
    virtual bool Remove(CHttpBase* request);

    // Application timer, every second tick: ends requests past their time-out with (3, 3002).
    void CheckTimeouts();
    // Application timer, every tick: releases delayed requests whose delay is over.
    void CheckDelayed();
    // Engine shutdown: unbinds every request from this manager and its workshop.
    void Clear();

    // Compares addresses only, so it may be asked about a request that may be gone.
    bool IsListed(const CHttpBase* request) const;
    int32_t GetRunning() const { return m_running; }
    size_t GetRequestCount() const { return m_requests.size(); }

private:
    void Schedule();
    CHttpBase* FindByTransfer(const CCurlBase* curl) const;

    std::vector<CHttpBase*> m_requests;
    int32_t m_maxRunning;
    int32_t m_running = 0;
    uint64_t m_routesSubscription;
};

// Creates the API workshop (started) and the API manager (limit 10) if missing.
void HttpInit();
// Stops (without limit) and deletes the API workshop, clears and deletes the API manager.
void HttpUnInit();
// Null before HttpInit and after HttpUnInit.
CCurlWorkshop* GetApiWorkshop();
CHttpMgr* GetApiHttpMgr();
