// The ICMP echo ping probe: four echoes to a host, reported in the style of the system's
// own ping tool. Runs on the calling thread (the diagnostic thread) for at least 2 s (four
// 500 ms pauses) and at most about 10 s; stop ends it within about 100 ms, with the report
// written so far.
#pragma once

#include <string>
#include <string_view>

#include "commonlib/nettool/StopWait.h"

// Writes the report text (UTF-8) into report. A host that is only digits and dots is used
// as it stands; any other name goes through the system resolver. Without the rights to
// open a raw socket every echo reports a time-out.
void PingHost(std::string_view host, std::string& report, const StopWait& stop);
