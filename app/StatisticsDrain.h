// Statistics still queued or in flight when the installer ends. A batch in flight holds back
// later records until it completes, so the install's last events (the success or failure
// outcome) would be dropped at exit; this sends them before the services stop.
#pragma once

#include <cstdint>

// Main thread, while the HTTP engine still runs: flushes the statistics queue and runs the
// message loop until nothing is queued or in flight, or timeoutMs passes. True when
// everything went out.
bool DrainStatistics(int64_t timeoutMs);
