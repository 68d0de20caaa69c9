// Internal to the File and FileSystem implementations: the host path of a Windows-form path,
// and the Windows error code of an errno value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::detail {

// Host form of path through the drive map. False with 123 (ERROR_INVALID_NAME) for a name
// holding a character Windows forbids, or 3 (ERROR_PATH_NOT_FOUND) for a path on no mapped
// drive, a relative path or an empty one.
bool HostPathOf(std::u16string_view path, std::string& hostPath, uint32_t& error);

// The Windows error code that stands for err after a call on hostPath. ENOENT becomes 2 when
// the parent folder exists, else 3.
uint32_t WindowsErrorOf(int err, const std::string& hostPath = std::string());

}  // namespace platform::detail
