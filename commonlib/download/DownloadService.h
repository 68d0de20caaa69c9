// The download engine as the rest of the program uses it: start it, add and cancel
// downloads, shut it down. The engine has its own transfer worker and request scheduler,
// separate from the API requests', and a one-second timer that drives every task.
//
// Main thread only. A download's outcome arrives only through its completion callback.
#pragma once

#include <cstdint>

#include "commonlib/download/DownloadNotice.h"
#include "commonlib/download/DownloadRequest.h"
#include "commonlib/download/DownloadResult.h"

class CCurlWorkshop;
class CHttpMgr;

bool InitDownloadEngine();
bool UninitDownloadEngine();

// Starts the download of request, unless a download of the same target runs already. Always
// true: the outcome comes through the request's completion callback. With block hashes every
// block is checked as it arrives; the whole file's check stays the caller's.
bool AddDownloadFile(const DownloadRequest& request);
// The same in the C-style form of the service's callers: null strings count as empty, the spare
// addresses are one ";"-separated text, userContext is widened with its sign; no block hashes.
bool AddDownloadFile(const char16_t* hash, const char16_t* cdnHost, const char16_t* url,
                     const char16_t* spareIps, const char16_t* targetPath, int64_t size,
                     int32_t userContext, int64_t cdnMinSpeed, const char* statsJson,
                     DownloadProgressCallback progress, DownloadCompletionCallback completion);
bool CancelDownloadFile(const char16_t* url, const char16_t* targetPath);
// The most bytes a second each download added from now on receives, all of its sources
// together (each download has a cap of its own); 0 or less: none. UninitDownloadEngine lifts
// it.
void SetDownloadSpeedCap(int64_t bytesPerSecond);

// Who hears the notices (DownloadNotice.h) of each download added from now on, with its
// userContext; null: no one. UninitDownloadEngine forgets it.
void SetDownloadNoticeCallback(DownloadNoticeCallback callback);

// The engine's first worker and its scheduler; null outside Init/Uninit.
CCurlWorkshop* DownloadWorkshop();
CHttpMgr* DownloadScheduler();
