// The ICMP trace route probe: echoes with a growing time-to-live (1 to 30) until the target
// answers, one report line per hop, in the style of the system's own tracert tool. Runs on
// the calling thread (the diagnostic thread), up to 3 s per silent hop; stop ends it within
// about 100 ms, with the report written so far.
#pragma once

#include <string>
#include <string_view>

#include "commonlib/nettool/StopWait.h"

// Writes the report text (UTF-8) into report. Returns -1 when the probe could not be set up
// (unresolvable name, no raw socket), a receive failed or stop ended it, otherwise 0.
int TraceRoute(std::string& report, std::string_view host, const StopWait& stop);
