/*
 * Answers file-system requests on Windows-form paths with Linux calls and reports failures as
 * Windows error codes. Queries turn the path into a host path and stat it, following links. Calls
 * that change something first go through ParentOf, which opens the containing folder and splits
 * off the last name, and then work on that name relative to the open folder. Where Linux is laxer
 * than Windows, as in deleting a read-only file, the entry's facts are read and tested before the
 * change. No state is kept between calls.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/FileHostPath_posix.h"
#include "platform/SafeFolder.h"

namespace platform {
namespace {

using detail::HostPathOf;
using detail::WindowsErrorOf;

FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.isDirectory = S_ISDIR(st.st_mode);
    // A folder is never reported read-only: its write bit governs adding and removing entries,
    // which is not what the attribute means.
    info.readOnly = !info.isDirectory && (st.st_mode & S_IWUSR) == 0;
    info.size = info.isDirectory ? 0 : static_cast<int64_t>(st.st_size);
    // st_blocks counts 512-byte units whatever the file system's block size.
    info.allocated = info.isDirectory ? 0 : static_cast<int64_t>(st.st_blocks) * 512;
    // One second is ten million units and 100 ns is one, so 1 s and 500 ns after the start of 1970
    // give 116444736000000000 + 10000000 + 5. What is below 100 ns is cut off.
    info.lastWriteFileTime = kFileTimeOfUnixEpoch +
                             static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000LL +
                             static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
    return info;
}

// stat, or lstat for a link that points nowhere (Windows lists and deletes such links too).
bool StatHost(const std::string& host, struct stat& st, uint32_t& error) {
    // The order matters: lstat first would describe a working link instead of its target. When
    // both calls fail, errno is the one lstat left.
    if (stat(host.c_str(), &st) == 0 || lstat(host.c_str(), &st) == 0) {
        return true;
    }
    error = WindowsErrorOf(errno, host);
    return false;
}

// The folder of path's host form as an anchor, and the name in it; false with error set.
bool ParentOf(std::u16string_view path, SafeFolder& folder, std::string& host, std::string& name,
              uint32_t& error) {
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    // /a/b/ is cut to /a/b so that the last name is b and not empty; the size test keeps a lone /
    // whole.
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    int err = 0;
    folder = SafeFolder::OpenParent(host, name, err);
    if (!folder.valid() || name.empty()) {
        // ENOENT from the folder always means a missing folder.
        error = !folder.valid() && err != ENOENT ? WindowsErrorOf(err, host) : kErrorPathNotFound;
        return false;
    }
    return true;
}

}  // namespace

bool GetFileInfo(std::u16string_view path, FileInfo& info, uint32_t& error) {
    std::string host;
    struct stat st {};
    if (!HostPathOf(path, host, error) || !StatHost(host, st, error)) {
        return false;
    }
    info = InfoOf(st);
    error = kErrorSuccess;
    return true;
}

// A link that points nowhere counts as existing through StatHost's lstat, while DirectoryExists
// gives false for it. Other failures, such as a folder that may not be searched, also give false.
bool PathExists(std::u16string_view path) {
    FileInfo info;
    uint32_t error = 0;
    return GetFileInfo(path, info, error);
}

bool DirectoryExists(std::u16string_view path) {
    FileInfo info;
    uint32_t error = 0;
    return GetFileInfo(path, info, error) && info.isDirectory;
}

bool CreateDirectory(std::u16string_view path, uint32_t& error) {
    SafeFolder parent;
    std::string host;
    std::string name;
    if (!ParentOf(path, parent, host, name, error)) {
        return false;
    }
    int err = 0;
    bool made = false;
    // A folder that was already there also comes back valid, so only made tells a new one from an
    // old one.
    const SafeFolder folder = parent.MakeFolder(name, Exposure::Shared, err, &made);
    if (!folder.valid()) {
        // A file, a link or a folder at the name: it exists.
        error = err == ENOTDIR || err == ELOOP ? kErrorAlreadyExists : WindowsErrorOf(err, host);
        return false;
    }
    error = made ? kErrorSuccess : kErrorAlreadyExists;
    return made;
}

bool RemoveDirectory(std::u16string_view path, uint32_t& error) {
    SafeFolder parent;
    std::string host;
    std::string name;
    if (!ParentOf(path, parent, host, name, error)) {
        return false;
    }
    int err = 0;
    if (!parent.RemoveFolder(name, err)) {
        switch (err) {
            case ENOTDIR:
                error = kErrorDirectory;
                break;
            case ENOTEMPTY:
            case EEXIST:
                error = kErrorDirNotEmpty;
                break;
            default:
                error = WindowsErrorOf(err, host);
        }
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool DeleteFile(std::u16string_view path, uint32_t& error) {
    SafeFolder parent;
    std::string host;
    std::string name;
    if (!ParentOf(path, parent, host, name, error)) {
        return false;
    }
    // unlink on Linux looks at the folder's permissions and not at the file's own, so the
    // read-only refusal has to be made here. The write bit is tested for regular files only.
    EntryFacts facts;
    int err = 0;
    if (!parent.Facts(name, facts, err)) {
        error = WindowsErrorOf(err, host);
        return false;
    }
    if (facts.folder || (facts.regular && (facts.mode & S_IWUSR) == 0)) {
        error = kErrorAccessDenied;  // a folder, or a read-only file
        return false;
    }
    if (!parent.Remove(name, err)) {
        error = WindowsErrorOf(err, host);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool MoveFile(std::u16string_view from, std::u16string_view to, bool replaceExisting,
              uint32_t& error) {
    SafeFolder fromFolder;
    SafeFolder toFolder;
    std::string hostFrom;
    std::string hostTo;
    std::string fromName;
    std::string toName;
    if (!ParentOf(from, fromFolder, hostFrom, fromName, error) ||
        !ParentOf(to, toFolder, hostTo, toName, error)) {
        return false;
    }
    EntryFacts source;
    EntryFacts target;
    int err = 0;
    if (!fromFolder.Facts(fromName, source, err)) {
        error = WindowsErrorOf(err, hostFrom);
        return false;
    }
    // A failure here counts as no target and err is not looked at again; a real obstacle then
    // shows up in the rename below.
    const bool targetExists = toFolder.Facts(toName, target, err);
    // Equal device and inode mean that both names lead to one and the same file, so no other file
    // would be overwritten and the refusals are skipped.
    if (targetExists && !(target.device == source.device && target.inode == source.inode)) {
        if (!replaceExisting) {
            error = kErrorAlreadyExists;
            return false;
        }
        if (target.folder || (target.regular && (target.mode & S_IWUSR) == 0)) {
            error = kErrorAccessDenied;  // MoveFileEx never replaces a folder or a read-only file
            return false;
        }
    }
    const int fromFd = fromFolder.descriptor();
    const int toFd = toFolder.descriptor();
    int rc;
    if (replaceExisting) {
        rc = renameat(fromFd, fromName.c_str(), toFd, toName.c_str());
    } else {
        // RENAME_NOREPLACE closes the gap between the test above and the rename.
        rc = renameat2(fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE);
        // EINVAL also comes from moving a folder into itself; the plain rename then fails the same
        // way, so the second try hides nothing.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = renameat(fromFd, fromName.c_str(), toFd, toName.c_str());  // no RENAME_NOREPLACE
        }
    }
    if (rc != 0) {
        error = errno == ENOENT ? WindowsErrorOf(errno, hostTo) : WindowsErrorOf(errno, hostFrom);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool SetReadOnly(std::u16string_view path, bool readOnly, uint32_t& error) {
    SafeFolder parent;
    std::string host;
    std::string name;
    if (!ParentOf(path, parent, host, name, error)) {
        return false;
    }
    EntryFacts facts;
    int err = 0;
    // Following a link would change the mode of a file elsewhere, so a link is refused.
    if (!parent.Facts(name, facts, err) || facts.link) {
        error = facts.link ? kErrorAccessDenied : WindowsErrorOf(err, host);
        return false;
    }
    uint32_t mode = facts.mode;
    // Setting takes the write bit from owner, group and others, clearing gives it back to the
    // owner alone: 0664 becomes 0444 and then 0644, not 0664 again.
    mode =
        readOnly ? (mode & ~static_cast<uint32_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (!parent.SetMode(name, mode, err)) {
        error = WindowsErrorOf(err, host);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool ListDirectory(std::u16string_view folder, std::vector<DirEntry>& entries, uint32_t& error) {
    entries.clear();
    std::string host;
    if (!HostPathOf(folder, host, error)) {
        return false;
    }
    DIR* dir = opendir(host.c_str());
    if (!dir) {
        error = errno == ENOENT ? kErrorPathNotFound : WindowsErrorOf(errno, host);
        return false;
    }
    int fd = dirfd(dir);
    while (true) {
        // readdir returns null at the end and on failure alike, and only errno tells them apart.
        // It is cleared in each round because a failed fstatat further down leaves its own value
        // there.
        errno = 0;
        dirent* entry = readdir(dir);
        if (!entry) {
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone since readdir
        }
        FileInfo info = InfoOf(st);
        info.isSymlink = S_ISLNK(st.st_mode);
        // A file name that is not UTF-8 comes back with U+FFFD and cannot be reopened by it.
        entries.push_back(DirEntry{Utf8ToWide(name), info});
    }
    // Saved before closedir, which may overwrite errno. On an error the entries read so far stay
    // in the vector.
    int readError = errno;
    closedir(dir);
    if (readError != 0) {
        error = WindowsErrorOf(readError, host);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

}  // namespace platform
