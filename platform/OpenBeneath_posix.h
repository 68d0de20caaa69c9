// Internal to SafeFolder: open a path below a folder descriptor without following a symbolic
// link on any of its components.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::detail {

enum class Resolution {
    Kernel,  // openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH (Linux 5.6 and later)
    Walk,    // one openat with O_NOFOLLOW per component
};

// The resolution this kernel offers: Kernel until openat2 has once reported ENOSYS.
Resolution BestResolution();

// openat(folder, relative, flags, mode) where relative is a '/'-separated path below folder
// ("." and empty components are skipped; "..", an absolute path or an empty one is refused with
// EINVAL) and no component, the last included, may be a symbolic link (ELOOP, or ENOTDIR for
// one on the way). flags get O_CLOEXEC and O_NOFOLLOW. -1 with errno set on failure.
int OpenBeneath(int folder, const std::string& relative, int flags, mode_t mode,
                Resolution resolution = BestResolution());

// The folder of relative below folder, opened O_PATH: "" and "." give a new descriptor of folder
// itself. name receives the last component. -1 with errno set when a folder on the way is
// missing, is a link or relative is refused.
int OpenParentBeneath(int folder, const std::string& relative, std::string& name);

}  // namespace platform::detail
