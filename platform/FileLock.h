// One writer at a time for a file: an exclusive flock on an open handle of it, which stands in
// for opening a file without write sharing on Windows, where a second writer is refused. The
// lock belongs to that open of the file: closing other handles of the same file, in this
// process or another, never releases it, and the kernel drops it when the handle is closed,
// however the process ends. Child processes inherit no handle (File.h), so none keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"

namespace platform {

enum class FileLockResult { kLocked, kHeldElsewhere, kFailed };

// Takes the lock without waiting. kHeldElsewhere when another open of the file holds it (in
// another process, or another open in this one); kFailed with error otherwise.
FileLockResult LockFileExclusive(FileHandle file, uint32_t& error);

struct FileLockHolder {
    uint32_t pid = 0;  // 0: none found
    std::string name;  // the process's command name, empty when it cannot be read
};
// The process the kernel lists as holding a lock on the file at path (/proc/locks), with its
// name; pid 0 when none is listed or the file cannot be looked at. A holder in another pid
// namespace is listed under a pid of that namespace or not at all.
FileLockHolder FindFileLockHolder(std::u16string_view path);

}  // namespace platform
