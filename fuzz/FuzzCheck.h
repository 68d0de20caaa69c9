// What the fuzz targets share: a check that aborts with its place and condition (libFuzzer
// keeps the input as a finding), and a drive C: of the target's own for the code that works
// on Windows paths.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Paths.h"

inline void FuzzCheckAt(bool condition, const char* what, const char* file, int line) {
    if (!condition) {
        std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
        std::abort();
    }
}
#define Check(condition) FuzzCheckAt((condition), #condition, __FILE__, __LINE__)

// Maps C: to a fresh folder under /tmp on the first call; returns the folder.
inline const std::string& FuzzDriveC() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/kxfuzz_drive_XXXXXX";
        const char* made = mkdtemp(pattern);
        Check(made != nullptr);
        platform::SetDriveRoots({{u'C', made}});
        return std::string(made);
    }();
    return folder;
}
