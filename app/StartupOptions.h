// The start-up options the command line sets, held by MainApp for the whole run.
#pragma once

#include <cstdint>
#include <string>

class CommandLine;

struct StartupOptions {
    int32_t gameId = 0;          // 0: keep the game id of the build
    bool hidden = false;         // no window, no message boxes
    bool sideBySide = false;     // a second copy next to an installed launcher
    bool runLauncher = true;     // start the launcher after the install
    std::u16string installPath;  // install folder for hidden mode, as given
};

// Reads i, h, r, p and k, in that order, into the options.
void ApplyCommandLine(const CommandLine& commandLine, StartupOptions& options);
