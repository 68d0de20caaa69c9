/*
 * Turns a Windows-form path into a host path, and the errno of a failed call on it back into a
 * Windows error code. A caller runs HostPathOf first and stops if it fails, since the error is
 * then already set. After a failing system call it passes errno and the same host path to
 * WindowsErrorOf. Neither function keeps state.
 */
#include "platform/FileHostPath_posix.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/File.h"
#include "platform/Paths.h"

namespace platform::detail {
namespace {

// Slashes and backslashes pass, so HostPathOf can scan a whole path without splitting it into
// names.
bool IsForbiddenNameChar(char16_t c) {
    switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return true;
        default:
            return c < 0x20;
    }
}

}  // namespace

bool HostPathOf(std::u16string_view path, std::string& hostPath, uint32_t& error) {
    // "C:" is the drive; every character after it is part of a folder or file name.
    for (size_t i = 2; i < path.size(); ++i) {
        // In C:\a:b the colon at index 1 is never looked at, while the one at index 4 fails the
        // path.
        if (IsForbiddenNameChar(path[i])) {
            error = kErrorInvalidName;
            return false;
        }
    }
    if (!ToHostPath(path, hostPath)) {
        error = kErrorPathNotFound;
        return false;
    }
    return true;
}

uint32_t WindowsErrorOf(int err, const std::string& hostPath) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT: {
            if (hostPath.empty()) {
                return kErrorFileNotFound;
            }
            // ENOENT does not tell a missing file from a missing folder, so the parent is looked
            // up. Trailing slashes go first: /data/a/ must give /data, not /data/a. For /x the
            // slash is at 0 and the parent is the root.
            std::string parent = hostPath;
            while (parent.size() > 1 && parent.back() == '/') {
                parent.pop_back();
            }
            size_t slash = parent.rfind('/');
            parent = slash == 0 ? std::string("/") : parent.substr(0, slash);
            struct stat st {};
            // This stat may overwrite errno; err was passed by value, so the switch is not
            // affected.
            bool parentIsFolder = stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            return parentIsFolder ? kErrorFileNotFound : kErrorPathNotFound;
        }
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrorAccessDenied;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        case EBADF:
            return kErrorInvalidHandle;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
            return kErrorDiskFull;
        case EROFS:
            return kErrorWriteProtect;
        case ETXTBSY:
        case EBUSY:
            return kErrorSharingViolation;
        case EXDEV:
            return kErrorNotSameDevice;
        case ENAMETOOLONG:
            return kErrorFilenameExcedRange;
        case EFBIG:
            return kErrorFileTooLarge;
        case EINVAL:
            return kErrorInvalidParameter;
        case EIO:
            return kErrorIoDevice;
        case ELOOP:
            return kErrorInvalidName;
        default:
            return kErrorGenFailure;
    }
}

}  // namespace platform::detail
