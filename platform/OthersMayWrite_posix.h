// Internal to the platform layer: whether another local user could change a file or folder, by
// its owner and permission bits and the group database.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform::detail {

// Why a user other than the effective one could change the file or folder st describes, or
// empty when none can:
// - it is owned by another user (root included unless rootMayOwn);
// - it is writable by others, or by a group with a member other than the effective user.
// A folder with the sticky bit passes the second test when stickyCounts: others may then add
// entries to it but not rename or remove ours.
std::string WhyOthersMayWrite(const struct stat& st, bool rootMayOwn, bool stickyCounts);

// True when no user but uid belongs to group gid: none is listed as a member in the group
// database, and none but uid has it as the primary group in the user database.
bool OnlyMemberOfGroup(gid_t gid, uid_t uid);

}  // namespace platform::detail
