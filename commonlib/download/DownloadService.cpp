#include "commonlib/download/DownloadService.h"

#include <string>

#include "commonlib/download/DownloadEvents.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/DownloadLog.h"
#include "platform/MessageLoop.h"

namespace {

constexpr int32_t kMaxRunningDownloads = 10;

CCurlWorkshop* g_workshop = nullptr;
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
    return g_workshop;
}

CHttpMgr* DownloadScheduler() {
    return g_scheduler;
}

bool InitDownloadEngine() {
    if (!g_workshop) {
        g_workshop = new CCurlWorkshop();
        g_workshop->Init();
        g_workshop->StartThread();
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
        g_started = false;
    }
    if (g_workshop) {
        g_workshop->StopThread(-1);
        g_workshop->UnInit();
        delete g_workshop;
        g_workshop = nullptr;
    }
    if (g_scheduler) {
        g_scheduler->Clear();
        delete g_scheduler;
        g_scheduler = nullptr;
    }
    return true;
}

bool AddDownloadFile(const char16_t* hash, const char16_t* cdnHost, const char16_t* url,
                     const char16_t* spareIps, const char16_t* targetPath, int64_t size,
                     int32_t userContext, int64_t cdnMinSpeed, const char* statsJson,
                     DownloadProgressCallback progress, DownloadCompletionCallback completion) {
    CDownloadTaskQueue::Instance().AddDownloadFile(
        Text(url), Text(spareIps), Text(cdnHost), cdnMinSpeed, Text(targetPath), Text(hash), size,
        statsJson ? std::string(statsJson) : std::string(), static_cast<int64_t>(userContext),
        progress, completion);
    return true;
}

bool CancelDownloadFile(const char16_t*, const char16_t* targetPath) {
    CDownloadTaskQueue::Instance().CancelDownloadFile(Text(targetPath));
    return true;
}

bool InitDownloadLog(const char16_t* productText, const char16_t* logUrl,
                     const char16_t* versionText) {
    if (!productText || !logUrl || !versionText) {
        return false;
    }
    return DownloadLog::Instance().Init(logUrl, versionText, productText);
}
