/*
 * Converts a finished line to UTF-8 and writes the bytes to standard output while the sink is
 * enabled.
 */
#include "commonlib/logger/ConsoleLogger.h"

#include <cstdio>

#include "commonlib/util/CommonUtils.h"

void ConsoleLogger::Write(std::u16string& line) {
    if (IsEnabled()) {
        std::string bytes = WideToUtf8(line);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
}

bool ConsoleLogger::IsEnabled() {
    return HasOptions() && m_enabled;
}
