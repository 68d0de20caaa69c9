// How much free space an install folder needs. Stateless.
//
// Before the update script is in, the package's size is unknown and a folder needs 400 MiB.
// Once it is known, the larger of that and what the install is about to write there:
// - the package itself, in the staging folder, less what an unfinished download of it
//   already holds on the disk (its data file is reserved at its full size when it is made);
// - the platform the installer unpacks beside it while the package is still there, taken
//   to be as large as the package (it holds at least the package's content);
// - a margin for the meta file, the package description, the logs, the launcher's settings
//   files and the file system's own blocks.
#pragma once

#include <cstdint>
#include <string_view>

namespace install_space {

inline constexpr uint64_t kMinimumFreeSpace = 0x19000000;  // 400 MiB
inline constexpr uint64_t kMargin = 64ull * 1024 * 1024;

// packageSize 0 or less: not known yet. staged: bytes of this package that the folder's
// staging area holds on the disk already (more than the package counts as the package).
uint64_t RequiredFreeSpace(int64_t packageSize, uint64_t staged);

// RequiredFreeSpace for installDir, from what its staging folder holds of the package now.
uint64_t RequiredFreeSpaceIn(std::u16string_view installDir, int64_t packageSize);

// A folder with less free space than required gets the folder message "not enough space".
inline bool IsShortOfSpace(uint64_t freeSpace, uint64_t required) {
    return freeSpace < required;
}

}  // namespace install_space
