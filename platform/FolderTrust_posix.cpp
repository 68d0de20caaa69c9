#include "platform/FolderTrust.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/File.h"
#include "platform/FileHostPath_posix.h"
#include "platform/OthersMayWrite_posix.h"
#include "platform/Paths.h"

namespace platform {
namespace {

using detail::HostPathOf;
using detail::WindowsErrorOf;

// Deeper trees are not ours: nothing this program makes nests so far.
constexpr int kMaxRemoveDepth = 32;
constexpr mode_t kPrivateMode = S_IRWXU;

// Everything above the last slash; "/" for a name right below the root.
std::string ParentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return "/";
    }
    return path.substr(0, slash);
}

std::string NameOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path.substr(path.rfind('/') + 1);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The folder open as name in parent is a real folder only the effective user can enter.
bool IsPrivateFolder(int parent, const std::string& name) {
    const ScopedFileHandle folder(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    return folder.valid() && fstat(folder.get(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Removes name in parent without following any link: a link or file is unlinked, a folder
// emptied the same way and removed. 0 or the errno value of the first failure.
int RemoveAt(int parent, const std::string& name, int depth) {
    if (unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) {
        return 0;
    }
    if (errno != EISDIR && errno != EPERM) {
        return errno;
    }
    if (depth == 0) {
        return ELOOP;
    }
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
        const int err = errno;
        close(fd);
        return err;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..") {
            names.push_back(entryName);
        }
    }
    for (const std::string& entryName : names) {
        if (const int err = RemoveAt(dirfd(dir.get()), entryName, depth - 1)) {
            return err;
        }
    }
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return errno;
    }
    return 0;
}

// Makes name in parent a fresh folder with mode 0700. 0 or the errno value.
int MakePrivateFolder(int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), kPrivateMode) != 0) {
        return errno;
    }
    const ScopedFileHandle folder(
        openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return errno;
    }
    // mkdir applied the umask; the mode must not depend on it.
    if (fchmod(folder.get(), kPrivateMode) != 0) {
        return errno;
    }
    return IsPrivateFolder(parent, name) ? 0 : EACCES;
}

// The first folder from path up to the root that another user may write; false when none.
// Sticky folders count as the user's own except at the folders in strict.
bool ChainOpenToOthers(std::string path, const std::vector<std::string>& strict,
                       std::string& reason) {
    for (;;) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            reason = path + ": cannot be examined (errno " + std::to_string(errno) + ")";
            return true;
        }
        const bool isStrict = std::find(strict.begin(), strict.end(), path) != strict.end();
        const std::string cause = detail::WhyOthersMayWrite(st, true, !isStrict);
        if (!cause.empty()) {
            const bool sticky = (st.st_mode & S_ISVTX) != 0;
            reason = path + ": " + cause +
                     (isStrict && sticky ? " (sticky, but the install folder and the folder it is "
                                           "made in must be the user's alone)"
                                         : "");
            return true;
        }
        if (path == "/") {
            return false;
        }
        path = ParentOf(path);
    }
}

// The folders that may not be shared even with the sticky bit: the folder itself and the one
// it is in when it exists, else the existing folder its first missing folder is made in.
std::vector<std::string> StrictFolders(const std::string& existing, bool isTheFolder) {
    if (!isTheFolder) {
        return {existing};
    }
    return {existing, ParentOf(existing)};
}

}  // namespace

bool PrepareStagingFolder(std::u16string_view path, uint32_t& error) {
    std::string host;
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    const std::string parentPath = ParentOf(host);
    const std::string name = NameOf(host);
    const ScopedFileHandle parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        error = errno == ENOENT ? kErrorPathNotFound : WindowsErrorOf(errno, parentPath);
        return false;
    }
    if (IsPrivateFolder(parent.get(), name)) {
        error = kErrorSuccess;
        return true;
    }
    int err = RemoveAt(parent.get(), name, kMaxRemoveDepth);
    if (err == 0) {
        err = MakePrivateFolder(parent.get(), name);
    }
    error = WindowsErrorOf(err, host);
    return err == 0;
}

bool IsWritableByOthers(std::u16string_view path, std::string* reason) {
    std::string unused;
    std::string& why = reason ? *reason : unused;
    std::string host;
    if (!ToHostPath(path, host)) {
        why = "on no drive";
        return true;
    }
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    const std::string folder = host;
    struct stat st {};
    while (stat(host.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || host == "/") {
            why = host + ": cannot be examined (errno " + std::to_string(errno) + ")";
            return true;
        }
        host = ParentOf(host);
    }
    const bool exists = host == folder;
    // As written: a link on the way lives in a folder that must be safe. As resolved: the
    // folders the files really go to must be safe too.
    if (ChainOpenToOthers(host, StrictFolders(host, exists), why)) {
        return true;
    }
    std::unique_ptr<char, decltype(&free)> resolved(realpath(host.c_str(), nullptr), &free);
    if (!resolved) {
        why = host + ": cannot be resolved (errno " + std::to_string(errno) + ")";
        return true;
    }
    return ChainOpenToOthers(resolved.get(), StrictFolders(resolved.get(), exists), why);
}

}  // namespace platform
