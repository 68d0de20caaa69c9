// The program's own private folders in the user's folders: its state (the record of the
// script versions taken, a log that cannot go beside the program) and the single-instance lock.
// Every call may run on any thread.
#pragma once

#include <string>

#include "platform/SafeFolder.h"

namespace platform {

// The name of the program's folder in the user's state and cache folders.
inline constexpr char kOwnFolderName[] = "norvo-mini";

// The folder at hostPath as a private folder of this user's: made when missing (0700, its
// missing parents too); an existing real folder the user owns loses every permission of group
// and others (an older version made it under the umask); a link, or a folder another user owns,
// is refused and refusal says why. The parents are the user's own setting and are followed.
SafeFolder OpenPrivateFolder(const std::string& hostPath, std::string& refusal);

// The folder name in anchor, for the user alone: made when missing (0700, made = true); an
// existing one is taken only when it is a real folder the user owns that no one else may write
// (it is left as it is). refusal says why not: a link, another user's folder, one open to others.
SafeFolder OpenOwnFolderIn(const SafeFolder& anchor, const std::string& name, bool& made,
                           std::string& refusal);

// $XDG_STATE_HOME/norvo-mini (XdgStateHome, SpecialFolders.h), not made.
std::string StateFolderHostPath();

}  // namespace platform
