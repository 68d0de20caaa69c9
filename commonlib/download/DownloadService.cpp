#include "commonlib/download/DownloadService.h"

#include <string>
#include <vector>

#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "platform/MessageLoop.h"

namespace {

constexpr int32_t kMaxRunningDownloads = 10;
// Receiving and writing a fast transfer keeps one worker thread busy: with two, the sources
// of a download share the machine's cores instead of one.
constexpr size_t kDownloadWorkers = 2;

std::vector<CCurlWorkshop*> g_workshops;
size_t g_nextWorkshop = 0;
CHttpMgr* g_scheduler = nullptr;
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
    return g_workshops.empty() ? nullptr : g_workshops.front();
}

CCurlWorkshop* NextDownloadWorkshop() {
    if (g_workshops.empty()) {
        return nullptr;
    }
    g_nextWorkshop = (g_nextWorkshop + 1) % g_workshops.size();
    return g_workshops[g_nextWorkshop];
}

CHttpMgr* DownloadScheduler() {
    return g_scheduler;
}

bool InitDownloadEngine() {
    while (g_workshops.size() < kDownloadWorkers) {
        auto* workshop = new CCurlWorkshop();
        workshop->Init();
        workshop->StartThread();
        g_workshops.push_back(workshop);
    }
    if (!g_scheduler) {
        g_scheduler = new CHttpMgr(kMaxRunningDownloads);
    }
    if (!g_started) {
        g_timerId = platform::SetTimer(nullptr, 0, 1000, OnDownloadTimer);
        DownloadEvents::AddListener(&CDownloadTaskQueue::Instance());
        g_started = true;
    }
    return true;
}

bool UninitDownloadEngine() {
    if (g_started) {
        platform::KillTimer(nullptr, g_timerId);
        DownloadEvents::RemoveListener(&CDownloadTaskQueue::Instance());
        CDownloadTaskQueue::Instance().SetSpeedCap(0);
        CDownloadTaskQueue::Instance().SetNoticeCallback(nullptr);
        g_started = false;
    }
    for (CCurlWorkshop* workshop : g_workshops) {
        workshop->StopThread(-1);
        workshop->UnInit();
        delete workshop;
    }
    g_workshops.clear();
    if (g_scheduler) {
        g_scheduler->Clear();
        delete g_scheduler;
        g_scheduler = nullptr;
    }
    return true;
}

bool AddDownloadFile(const DownloadRequest& request) {
    CDownloadTaskQueue::Instance().AddDownloadFile(request);
    return true;
}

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

bool CancelDownloadFile(const char16_t*, const char16_t* targetPath) {
    CDownloadTaskQueue::Instance().CancelDownloadFile(Text(targetPath));
    return true;
}

void SetDownloadSpeedCap(int64_t bytesPerSecond) {
    CDownloadTaskQueue::Instance().SetSpeedCap(bytesPerSecond);
}

void SetDownloadNoticeCallback(DownloadNoticeCallback callback) {
    CDownloadTaskQueue::Instance().SetNoticeCallback(callback);
}
