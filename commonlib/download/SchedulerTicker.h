// The 500 ms tick that drives both request schedulers: every second tick the time-out check
// (download scheduler first, then the API one), every tick the restart of delayed requests.
// Without it failed requests are never retried and stalled ones never end. Main thread.
#pragma once

void StartSchedulerTicker();
void StopSchedulerTicker();
