// Folders other local users cannot change: the private staging folder a download is run
// from, and the check that an install folder is not open to other users' writes.
//
// Paths are in Windows form, turned into host paths through the drive map (platform/Paths.h).
// Every call may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Makes path a folder only this process's effective user can enter. A real folder (not a
// symbolic link) that user owns, with no permission for group or others, is kept with what it
// holds. Anything else there is removed first: a link is unlinked, never followed; a folder
// with everything in it. Then the folder is made afresh with mode 0700, whatever the umask.
// The parent folder must exist. False with a Windows error code (FileError of File.h) when
// what is there cannot be removed or the folder cannot be made.
bool PrepareStagingFolder(std::u16string_view path, uint32_t& error);

// True when another local user could change what the folder holds, which an install folder
// must not allow:
// - the folder, and the folder it is in, when it exists (else the existing folder its first
//   missing folder would be made in) is owned by a user who is neither the effective user nor
//   root, or is writable by others or by a group with a member other than the effective user,
//   sticky bit or not;
// - a folder further up to the root is so without the sticky bit (a folder of ours inside /tmp
//   is ours: others may add to /tmp but not rename or remove what we made there).
// Both the path as written and as resolved through links are checked. A folder that cannot be
// examined, or a path on no drive, counts as writable by others. reason, when given, receives
// the host folder and the cause, for the log.
bool IsWritableByOthers(std::u16string_view path, std::string* reason = nullptr);

}  // namespace platform
