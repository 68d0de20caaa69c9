// Where the log file of this run goes: "<folder>\mini_downloader<stamp>.kxelog", the stamp
// being the local time of the first request, "%d%02d%02d_%02d%02d%02d" (20210315_142501).
#pragma once

#include <string>
#include <string_view>

// Taken once per process.
const std::u16string& GetRunStamp();
// Built once per process from the folder given on the first call.
const std::u16string& GetLogFilePath(std::u16string_view folder);
