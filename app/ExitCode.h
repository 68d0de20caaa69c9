// The installer's exit codes, in hidden mode and when the window ends: 0 only when the platform
// was installed, or was already current, and its launcher started (or was not to be started);
// otherwise the cause. Deployment tools read them, so a value never changes meaning. The
// statistics events are sent as before, whatever the code.
#pragma once

enum ExitCode : int {
    kExitDone = 0,
    // Ended before the end: closed by the person or a termination signal, or the window could
    // not be made.
    kExitNotFinished = 1,
    kExitNoScript = 2,  // no update script could be had, or every one was refused
    kExitDownloadFailed = 3,
    kExitFileDamaged = 4,  // the downloaded installer is not the one the script names
    kExitNoFolder = 5,     // no usable install folder
    kExitInstallerNotStarted = 6,
    kExitAnotherInstance = 7,
    kExitLauncherNotStarted = 8,  // installed, but the launcher did not start
    // The platform installer ran to its end, but no launcher is there afterwards (its exit
    // status is in the log).
    kExitNoLauncherInstalled = 9,
};
