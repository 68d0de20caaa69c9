/*
 * Passes finished lines to the platform's debug output while that output is switched on.
 */
#include "commonlib/logger/TraceLogger.h"

#include "platform/DebugOutput.h"

void TraceLogger::Write(std::u16string& line) {
    if (IsEnabled()) {
        platform::OutputDebugString(line);
    }
}

bool TraceLogger::IsEnabled() {
    return HasOptions() && m_enabled && platform::IsDebugOutputOn();
}
