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

namespace platform {
namespace {

using detail::HostPathOf;
using detail::WindowsErrorOf;

FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.readOnly = !info.isDirectory && (st.st_mode & S_IWUSR) == 0;
    info.size = info.isDirectory ? 0 : static_cast<int64_t>(st.st_size);
    // st_blocks counts 512-byte units whatever the file system's block size.
    info.allocated = info.isDirectory ? 0 : static_cast<int64_t>(st.st_blocks) * 512;
    info.lastWriteFileTime = kFileTimeOfUnixEpoch +
                             static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000LL +
                             static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
    return info;
}

// stat, or lstat for a link that points nowhere (Windows lists and deletes such links too).
bool StatHost(const std::string& host, struct stat& st, uint32_t& error) {
    if (stat(host.c_str(), &st) == 0 || lstat(host.c_str(), &st) == 0) {
        return true;
    }
    error = WindowsErrorOf(errno, host);
    return false;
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
    std::string host;
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    if (mkdir(host.c_str(), 0777) != 0) {
        // ENOENT from mkdir always means a missing parent folder.
        error = errno == ENOENT ? kErrorPathNotFound : WindowsErrorOf(errno, host);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool RemoveDirectory(std::u16string_view path, uint32_t& error) {
    std::string host;
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    if (rmdir(host.c_str()) != 0) {
        switch (errno) {
            case ENOTDIR:
                error = kErrorDirectory;
                break;
            case ENOTEMPTY:
            case EEXIST:
                error = kErrorDirNotEmpty;
                break;
            default:
                error = WindowsErrorOf(errno, host);
        }
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool DeleteFile(std::u16string_view path, uint32_t& error) {
    std::string host;
    struct stat st {};
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    if (lstat(host.c_str(), &st) != 0) {
        error = WindowsErrorOf(errno, host);
        return false;
    }
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        error = kErrorAccessDenied;  // a folder, or a read-only file
        return false;
    }
    if (unlink(host.c_str()) != 0) {
        error = WindowsErrorOf(errno, host);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool MoveFile(std::u16string_view from, std::u16string_view to, bool replaceExisting,
              uint32_t& error) {
    std::string hostFrom;
    std::string hostTo;
    struct stat st {};
    if (!HostPathOf(from, hostFrom, error) || !HostPathOf(to, hostTo, error)) {
        return false;
    }
    if (lstat(hostFrom.c_str(), &st) != 0) {
        error = WindowsErrorOf(errno, hostFrom);
        return false;
    }
    struct stat target {};
    bool targetExists = lstat(hostTo.c_str(), &target) == 0;
    if (targetExists && !(target.st_dev == st.st_dev && target.st_ino == st.st_ino)) {
        if (!replaceExisting) {
            error = kErrorAlreadyExists;
            return false;
        }
        if (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && !(target.st_mode & S_IWUSR))) {
            error = kErrorAccessDenied;  // MoveFileEx never replaces a folder or a read-only file
            return false;
        }
    }
    int rc;
    if (replaceExisting) {
        rc = rename(hostFrom.c_str(), hostTo.c_str());
    } else {
        // RENAME_NOREPLACE closes the gap between the test above and the rename.
        rc = renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = rename(hostFrom.c_str(), hostTo.c_str());  // a file system without it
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
    std::string host;
    struct stat st {};
    if (!HostPathOf(path, host, error)) {
        return false;
    }
    if (stat(host.c_str(), &st) != 0) {
        error = WindowsErrorOf(errno, host);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (chmod(host.c_str(), mode) != 0) {
        error = WindowsErrorOf(errno, host);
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
