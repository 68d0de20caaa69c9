// Human-readable size and time texts, and the file-time conversion. Stateless
// free functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>

// A byte count in the largest unit (B, KB, MB, GB, TB; 1 KB = 1024 B) that keeps the number
// shown below 1000: "%.0f B" for bytes, "%.2f KB" and up otherwise; without the space when
// spaced is false. 999 gives "999 B", 1000 "0.98 KB", 1000000 "976.56 KB", 1024000 "0.98 MB".
std::u16string FormatSize(uint64_t bytes, bool spaced);

// Seconds since 1970 as local time "%d-%02d-%02d %02d:%02d:%02d" ("2021-03-15 14:25:01").
// A time the C runtime cannot convert gives an empty text.
std::u16string FormatLocalTime(int64_t seconds);

// A Windows file time (100-ns units since 1601) as whole seconds since 1970:
// (fileTime - 116444736000000000) / 10000000, truncated towards zero.
int64_t FileTimeToUnixSeconds(int64_t fileTime);
