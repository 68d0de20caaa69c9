/*
 * Opens, reads, writes, seeks, resizes and flushes files through plain Linux descriptors and
 * reports the outcome as a Windows error code. The open functions turn the Windows path into a
 * host path, open the containing folder and then the last name in it; the descriptor they return
 * is the caller's to close. The two read functions share one loop that makes up for short and
 * interrupted reads. Failed opens are translated by OpenErrorOf and failures on an open handle
 * mainly by HandleErrorOf, since one errno value can need different Windows codes.
 */
#include "platform/File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileHostPath_posix.h"
#include "platform/SafeFolder.h"

namespace platform {
namespace {

using detail::HostPathOf;
using detail::WindowsErrorOf;

// EBADF on a descriptor that is open means the handle lacks the access the call needs,
// which Windows reports as ERROR_ACCESS_DENIED.
uint32_t HandleErrorOf(FileHandle file, int err) {
    // F_GETFL succeeds on an open descriptor whatever its access, so when it fails too the handle
    // really is bad and keeps the usual code for EBADF.
    if (err == EBADF && file >= 0 && fcntl(file, F_GETFL) != -1) {
        return kErrorAccessDenied;
    }
    return WindowsErrorOf(err);
}

uint32_t OpenErrorOf(int err, const std::string& host) {
    switch (err) {
        case EEXIST:
            // CreateFile with CREATE_NEW reports ERROR_FILE_EXISTS, not ERROR_ALREADY_EXISTS.
            return kErrorFileExists;
        // Windows refuses to open a folder as a file with access denied, so EISDIR joins EACCES
        // here; ELOOP is how open reports a link it was told not to follow.
        case ELOOP:
        case EISDIR:
        case EACCES:
            return kErrorAccessDenied;
        default:
            return WindowsErrorOf(err, host);
    }
}

}  // namespace

FileHandle OpenFile(std::u16string_view path, const FileOpenOptions& options, uint32_t& error) {
    std::string host;
    std::string name;
    if (!HostPathOf(path, host, error)) {
        return kInvalidFileHandle;
    }
    int err = 0;
    const SafeFolder folder = SafeFolder::OpenParent(host, name, err);
    if (!folder.valid()) {
        // ENOENT from the folder always means a missing folder.
        error = err == ENOENT ? kErrorPathNotFound : WindowsErrorOf(err, host);
        return kInvalidFileHandle;
    }
    if (name.empty()) {
        error = kErrorAccessDenied;  // the path names a folder
        return kInvalidFileHandle;
    }
    const FileHandle fd =
        folder.OpenFile(name, options.access, options.creation, options.exposure, err);
    error = fd == kInvalidFileHandle ? OpenErrorOf(err, host) : kErrorSuccess;
    return fd;
}

FileHandle OpenOwnRegularFile(std::u16string_view path, uint32_t& error) {
    FileOpenOptions read;
    const FileHandle fd = OpenFile(path, read, error);
    if (fd == kInvalidFileHandle) {
        return fd;
    }
    struct stat st {};
    // The test is made on the open descriptor, so it holds for the very file the caller will read
    // even if the path changes meanwhile. 0644 passes and 0664 is refused, as is a file owned by
    // root when the process runs as someone else.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        error = kErrorAccessDenied;
        return kInvalidFileHandle;
    }
    return fd;
}

FileHandle OpenTrustedFile(std::u16string_view path, uint32_t& error, std::string& refusal) {
    std::string host;
    std::string name;
    int err = 0;
    if (!HostPathOf(path, host, error)) {
        refusal = "on no drive";
        return kInvalidFileHandle;
    }
    const SafeFolder folder = SafeFolder::OpenParent(host, name, err);
    const FileHandle fd =
        folder.valid() ? folder.OpenTrusted(name, err, refusal) : kInvalidFileHandle;
    if (!folder.valid()) {
        refusal = "missing";
    }
    error = fd == kInvalidFileHandle ? OpenErrorOf(err, host) : kErrorSuccess;
    return fd;
}

bool MakeOwnerOnlyExecutable(FileHandle file, uint32_t& error) {
    if (fchmod(file, S_IRWXU) != 0) {
        error = HandleErrorOf(file, errno);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

namespace {

// Reads until count bytes or the end of the file, trying interrupted calls again; readSome
// (done) reads what it can of the rest, after the done bytes, as read(2) does.
template <class ReadSome>
bool ReadUntilCountOrEnd(FileHandle file, size_t count, size_t& read, uint32_t& error,
                         ReadSome readSome) {
    // Success with read below count means the end of the file was met; after a failure read still
    // tells how many bytes arrived. A count of 0 succeeds without a system call.
    read = 0;
    while (read < count) {
        ssize_t n = readSome(read);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = HandleErrorOf(file, errno);
            return false;
        }
        if (n == 0) {
            break;
        }
        read += static_cast<size_t>(n);
    }
    error = kErrorSuccess;
    return true;
}

}  // namespace

bool ReadFile(FileHandle file, void* buffer, size_t count, size_t& read, uint32_t& error) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return ReadUntilCountOrEnd(file, count, read, error, [&](size_t done) {
        return ::read(file, bytes + done, count - done);
    });
}

bool ReadFileAt(FileHandle file, void* buffer, size_t count, int64_t offset, size_t& read,
                uint32_t& error) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    return ReadUntilCountOrEnd(file, count, read, error, [&](size_t done) {
        // pread leaves the handle's position alone. If 100 bytes are wanted at offset 1000 and the
        // first call gives 60, the next asks for 40 at 1060.
        return ::pread(file, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

bool IsFileAtPath(FileHandle file, std::u16string_view path) {
    std::string host;
    uint32_t error = 0;
    struct stat open {};
    struct stat named {};
    // lstat makes a link at the path count as a different file, even one that leads to this file.
    // The inode number can be relied on because it cannot be given to another file while this one
    // is held open.
    return HostPathOf(path, host, error) && fstat(file, &open) == 0 &&
           lstat(host.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

bool WriteFile(FileHandle file, const void* buffer, size_t count, size_t& written,
               uint32_t& error) {
    written = 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    while (written < count) {
        ssize_t n = ::write(file, bytes + written, count - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = HandleErrorOf(file, errno);
            return false;
        }
        // Without this a write that takes nothing and reports no error would keep the loop going
        // for ever.
        if (n == 0) {
            error = kErrorDiskFull;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    error = kErrorSuccess;
    return true;
}

bool SeekFile(FileHandle file, int64_t offset, int origin, int64_t& newPosition, uint32_t& error) {
    int whence;
    switch (origin) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            error = kErrorInvalidParameter;
            return false;
    }
    off_t result = lseek(file, static_cast<off_t>(offset), whence);
    if (result < 0) {
        // The whence is valid, so EINVAL means the position would be negative.
        error = errno == EINVAL ? kErrorNegativeSeek : HandleErrorOf(file, errno);
        return false;
    }
    newPosition = result;
    error = kErrorSuccess;
    return true;
}

bool GetFileSizeOfHandle(FileHandle file, int64_t& size, uint32_t& error) {
    struct stat st {};
    if (fstat(file, &st) != 0) {
        error = HandleErrorOf(file, errno);
        return false;
    }
    size = st.st_size;
    error = kErrorSuccess;
    return true;
}

bool SetFileEndAtPosition(FileHandle file, uint32_t& error) {
    off_t position = lseek(file, 0, SEEK_CUR);
    struct stat st {};
    if (position < 0 || fstat(file, &st) != 0) {
        error = HandleErrorOf(file, errno);
        return false;
    }
    // Growing reserves disk blocks, so a full disk shows now and not at a later write. With a size
    // of 1000 and a position of 5000, 4000 bytes are reserved from offset 1000. fallocate in mode
    // 0 also moves the size to 5000, so no ftruncate is needed.
    if (position > st.st_size) {
        int rc;
        do {
            rc = fallocate(file, 0, st.st_size, position - st.st_size);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            error = kErrorSuccess;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != ENOSYS) {
            error = HandleErrorOf(file, errno);
            return false;
        }
        // No reservation on this file system: fall through and just set the size.
    }
    int rc;
    do {
        rc = ftruncate(file, position);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // ftruncate reports a descriptor opened without write access as EINVAL.
        error = errno == EINVAL ? kErrorAccessDenied : HandleErrorOf(file, errno);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool FlushFile(FileHandle file, uint32_t& error) {
    // Windows refuses to flush a handle without write access; fsync would accept it.
    int flags = fcntl(file, F_GETFL);
    // O_RDONLY is 0, so the access has to be compared under O_ACCMODE instead of tested as a bit.
    // When fcntl failed, fsync below reports the bad handle.
    if (flags != -1 && ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH) != 0)) {
        error = kErrorAccessDenied;
        return false;
    }
    if (fsync(file) != 0) {
        error = HandleErrorOf(file, errno);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool FlushFileData(FileHandle file, uint32_t& error) {
    int rc;
    do {
        // fdatasync leaves out metadata that is not needed to read the data back, such as the
        // write time, but includes a changed size.
        rc = fdatasync(file);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = HandleErrorOf(file, errno);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

bool CloseFile(FileHandle file, uint32_t& error) {
    // close is not retried on EINTR: the descriptor is released whatever it reports.
    if (::close(file) != 0 && errno != EINTR) {
        // HandleErrorOf would probe the descriptor with fcntl, but after close its number may
        // already belong to a file another thread opened.
        error = WindowsErrorOf(errno);
        return false;
    }
    error = kErrorSuccess;
    return true;
}

}  // namespace platform
