// The results a download ends with: the ec of its completion callback. A failed download ends
// with et 3 and one of the codes below; kTaskDone comes with et 0, or with the system error
// code of a finished file that could not be moved onto the target.
#pragma once

#include <cstdint>

enum DownloadTaskResult : int32_t {
    kTaskDone = 0,
    kTaskFileError = 6,  // the data file cannot be created or sized, or the size is unknown
    kTaskNoSource = 809,
    // The file on the servers is no longer of the size asked for (a new version), or it kept
    // changing while it downloaded.
    kTaskFileChanged = 810,
    // A block kept failing its hash: every source that sent it was dropped for it.
    kTaskBlockHashFailed = 811,
    // A sign-in page of the network answered in place of the file, and no source is left.
    kTaskSignInPage = 812,
    // The data file cannot be made at its size, or its disk filled while the bytes arrived.
    kTaskDiskFull = 813,
    // The sources redirected from https to another scheme, which was refused, and no source is
    // left: the same code as the sources' own (kHttpCodeInsecureRedirect).
    kTaskInsecureRedirect = 3009,
    // Another process is writing the data file (its lock is held): nothing was touched.
    kTaskDataFileBusy = 815,
    // The servers send the file encoded (a Content-Encoding other than identity), not its
    // bytes, and no source is left.
    kTaskEncodedAnswer = 814,
};
