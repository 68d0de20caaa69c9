/*
 * Owns the long-lived parts of the download engine and forwards calls to the one task queue.
 * Starting creates the transfer workers and the scheduler, then arms a one-second timer and
 * registers the queue for download events, which drive it from then on. Each new download goes to
 * the queue with a pointer to the shared machinery. Stopping cuts off ticks and events first, then
 * takes down the workers and the scheduler.
 */
#include "commonlib/download/DownloadService.h"

#include <cassert>
#include <string>
#include <vector>

#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/peer/DownloadMachinery.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/MessageLoop.h"

namespace {

constexpr int32_t kMaxRunningDownloads = 10;
// Receiving and writing a fast transfer keeps one worker thread busy: with two, the sources
// of a download share the machine's cores instead of one.
constexpr size_t kDownloadWorkers = 2;

// Lent to every task; it outlives them all, whatever it holds.
DownloadMachinery g_machinery;
platform::UINT_PTR g_timerId = 0;
bool g_started = false;

void OnDownloadTimer(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
    CDownloadTaskQueue::Instance().OnTimer();
}

std::u16string Text(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

CCurlWorkshop* DownloadWorkshop() {
    return g_machinery.workshops.empty() ? nullptr : g_machinery.workshops.front();
}

CHttpMgr* DownloadScheduler() {
    return g_machinery.scheduler;
}

bool InitDownloadEngine() {
    assert(IsOnMainThread());
    // Tops the workers up to kDownloadWorkers, so a second call with both present creates nothing.
    // The raw pointers are owned here and deleted in UninitDownloadEngine.
    while (g_machinery.workshops.size() < kDownloadWorkers) {
        auto* workshop = new CCurlWorkshop();
        workshop->Init();
        workshop->StartThread();
        g_machinery.workshops.push_back(workshop);
    }
    if (!g_machinery.scheduler) {
        g_machinery.scheduler = new CHttpMgr(kMaxRunningDownloads);
    }
    // Without this guard a repeated call would start a second timer and overwrite the first one's
    // id, which KillTimer needs.
    if (!g_started) {
        g_timerId = platform::SetTimer(nullptr, 0, 1000, OnDownloadTimer);
        DownloadEvents::AddListener(&CDownloadTaskQueue::Instance());
        g_started = true;
    }
    return true;
}

bool UninitDownloadEngine() {
    assert(IsOnMainThread());
    // Ticks and events stop before the workers go, so neither reaches the queue while the
    // machinery lent to its tasks is being torn down.
    if (g_started) {
        platform::KillTimer(nullptr, g_timerId);
        DownloadEvents::RemoveListener(&CDownloadTaskQueue::Instance());
        CDownloadTaskQueue::Instance().SetSpeedCap(0);
        CDownloadTaskQueue::Instance().SetNoticeCallback(nullptr);
        g_started = false;
    }
    for (CCurlWorkshop* workshop : g_machinery.workshops) {
        // The thread started in InitDownloadEngine belongs to this object, so it is stopped before
        // the delete.
        workshop->StopThread(-1);
        workshop->UnInit();
        delete workshop;
    }
    g_machinery.workshops.clear();
    if (g_machinery.scheduler) {
        g_machinery.scheduler->Clear();
        delete g_machinery.scheduler;
        g_machinery.scheduler = nullptr;
    }
    return true;
}

bool AddDownloadFile(const DownloadRequest& request) {
    CDownloadTaskQueue::Instance().AddDownloadFile(request, &g_machinery);
    return true;
}

// Copies the strings into the request, so the caller's buffers need only last for the call.
// blockHashes and follower keep their defaults: no block checks and no digests while downloading.
bool AddDownloadFile(const char16_t* hash, const char16_t* cdnHost, const char16_t* url,
                     const char16_t* spareIps, const char16_t* targetPath, int64_t size,
                     int32_t userContext, int64_t cdnMinSpeed, const char* statsJson,
                     DownloadProgressCallback progress, DownloadCompletionCallback completion) {
    DownloadRequest request;
    request.url = Text(url);
    request.spareIps = SplitSpareAddresses(Text(spareIps));
    request.cdnHost = Text(cdnHost);
    request.cdnMinSpeed = cdnMinSpeed;
    request.targetPath = Text(targetPath);
    request.size = size;
    request.hash = Text(hash);
    request.statsJson = statsJson ? std::string(statsJson) : std::string();
    request.userContext = static_cast<int64_t>(userContext);
    request.progress = progress;
    request.completion = completion;
    return AddDownloadFile(request);
}

// The URL is ignored: the target path alone names the download, as a target has at most one
// running. A null path becomes an empty one.
bool CancelDownloadFile(const char16_t*, const char16_t* targetPath) {
    assert(IsOnMainThread());
    CDownloadTaskQueue::Instance().CancelDownloadFile(Text(targetPath));
    return true;
}

void SetDownloadSpeedCap(int64_t bytesPerSecond) {
    assert(IsOnMainThread());
    CDownloadTaskQueue::Instance().SetSpeedCap(bytesPerSecond);
}

void SetDownloadNoticeCallback(DownloadNoticeCallback callback) {
    assert(IsOnMainThread());
    CDownloadTaskQueue::Instance().SetNoticeCallback(callback);
}
