// The one logging statement. LOG(level, u"format", args...) writes the line with its source
// file and line to the file sink and without them to the debugger output, one sink after
// the other. Formats take the C runtime's rules; "%s" takes wide or narrow strings.
#pragma once

#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/TraceLogger.h"
#include "commonlib/util/CommonUtils.h"

namespace kxlog {

template <class... Args>
void Statement(int32_t level, int32_t line, const char* sourceFile, std::u16string_view format,
               const Args&... args) {
    FileLogger::Instance().LogWithSource(level, line, Utf8ToWide(sourceFile), format, args...);
    TraceLogger::Instance().Log(level, format, args...);
}

}  // namespace kxlog

#define LOG(level, format, ...) \
    ::kxlog::Statement((level), __LINE__, __FILE__, (format)__VA_OPT__(, ) __VA_ARGS__)
