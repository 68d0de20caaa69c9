/*
 * Copies command-line switches into the start-up options; a switch that is absent leaves its field
 * unchanged.
 */
#include "app/StartupOptions.h"

#include "app/CommandLine.h"
#include "commonlib/util/CommonUtils.h"

void ApplyCommandLine(const CommandLine& commandLine, StartupOptions& options) {
    std::u16string value;
    if (commandLine.GetValue(u'i', value)) {
        // Keeps the low 32 bits, so 4294967295 becomes -1.
        options.gameId = static_cast<int32_t>(static_cast<uint32_t>(WideToInt64(value)));
    }
    if (commandLine.HasOption(u'h')) {
        options.hidden = true;
    }
    if (commandLine.GetValue(u'r', value)) {
        // A value of 0 turns the launcher start off; other small numbers turn it on.
        options.runLauncher = static_cast<uint32_t>(WideToInt64(value)) != 0;
    }
    if (commandLine.GetValue(u'p', value)) {
        options.installPath = value;
    }
    if (commandLine.HasOption(u'k')) {
        options.sideBySide = true;
    }
}
