// A host that sends a package slowly enough for a test to watch its download, pause it or
// close the window on the way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "tools/testserver/TestHttpServer.h"

// Every answer for path comes at an eighth of size a second: about eight seconds for the
// whole package.
inline void ServeInEightSeconds(TestHttpServer& host, const std::string& path, size_t size) {
    FaultSpec paced;
    paced.bytesPerSecond = std::max<int64_t>(1, static_cast<int64_t>(size) / 8);
    host.AddFault(path, paced, -1);
}
