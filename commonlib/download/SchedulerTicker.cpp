/*
 * Runs one repeating platform timer whose callback polls both HTTP managers; the timer id guards
 * against starting or stopping it twice.
 */
#include "commonlib/download/SchedulerTicker.h"

#include <cstdint>

#include "commonlib/download/DownloadService.h"
#include "commonlib/http/HttpMgr.h"
#include "platform/MessageLoop.h"

namespace {

platform::UINT_PTR g_timer = 0;
uint32_t g_ticks = 0;

void OnTick(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
    // Looked up afresh on each tick, and a null manager is skipped.
    CHttpMgr* managers[] = {DownloadScheduler(), GetApiHttpMgr()};
    if (g_ticks % 2 == 0) {
        for (CHttpMgr* mgr : managers) {
            if (mgr) {
                mgr->CheckTimeouts();
            }
        }
    }
    for (CHttpMgr* mgr : managers) {
        if (mgr) {
            mgr->CheckDelayed();
        }
    }
    ++g_ticks;
}

}  // namespace

void StartSchedulerTicker() {
    if (g_timer == 0) {
        // Resetting the count makes the first tick after a start check time-outs. If SetTimer
        // returns 0, a later start tries again.
        g_ticks = 0;
        g_timer = platform::SetTimer(nullptr, 0, 500, OnTick);
    }
}

void StopSchedulerTicker() {
    if (g_timer != 0) {
        platform::KillTimer(nullptr, g_timer);
        g_timer = 0;
    }
}
