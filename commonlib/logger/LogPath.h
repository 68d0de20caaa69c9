// Where the log file of this run goes: "mini_downloader<stamp>.kxelog", the stamp being the
// local time of the first request, "%d%02d%02d_%02d%02d%02d" (20210315_142501), in the folder
// "MiniLog" beside the program when that folder can be trusted, else in a private folder of the
// user's state folder.
#pragma once

#include <string>
#include <string_view>

#include "platform/SafeFolder.h"

// Taken once per process.
const std::u16string& GetRunStamp();
// "mini_downloader<stamp>.kxelog".
std::u16string GetLogFileName();

// The folder this run's log is made in.
struct LogFolder {
    platform::SafeFolder folder;  // invalid: there is none
    std::string hostPath;         // for the log
    // When this run made the folder: the folder it was made in and its name there, so that it
    // can go with the log.
    platform::SafeFolder madeIn;
    std::string name;
    // Why "MiniLog" beside the program is not used; empty when it is.
    std::string refusal;
};

// "MiniLog" in exeDir (Windows form) when it is missing (it is made, 0700) or is the user's own
// real folder that no one else may write. Otherwise (a link, another user's folder, a folder
// others may write, no program folder) the folder "log" of the program's state folder
// ($XDG_STATE_HOME/norvo-mini/log, 0700), with refusal saying why.
LogFolder ChooseLogFolder(std::u16string_view exeDir);
