/*
 * Moves whole files through raw POSIX descriptors and builds missing folder chains. New content
 * gathers first in a local string or a temporary sibling file, so the caller's string or the
 * target path changes in one final step. The order in a write matters: data, permission bits,
 * fsync, close, rename, then the folder. The atomic counter is the only state shared between
 * calls.
 */
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace platform {
namespace {

// Combined with the process id, this keeps temporary names apart when several threads write the
// same target at once.
std::atomic<unsigned> g_tempCounter{0};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken. EINTR
        // means nothing was written and the same piece is tried again.
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can always be
    // opened as a folder.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReadHostFile(const std::string& hostPath, std::string& bytes, int* error) {
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) {
            *error = errno;
        }
        return false;
    }
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (error) {
                *error = errno;
            }
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // Swapped in only after the end of the file was reached; on a failed read the caller's string
    // keeps its old content.
    bytes.swap(out);
    return true;
}

bool WriteHostFileAtomically(const std::string& hostPath, const std::string& bytes, int* error) {
    mode_t mode = 0644;
    // Zeroed on purpose: st_mode stays 0 when stat fails, and the fchmod step below reads that as
    // "no earlier file whose bits must be kept".
    struct stat existing {};
    if (stat(hostPath.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            if (error) {
                *error = EISDIR;
            }
            return false;
        }
        mode = existing.st_mode & 07777;
    }
    std::string temp = hostPath + ".kxtmp." + std::to_string(getpid()) + "." +
                       std::to_string(g_tempCounter.fetch_add(1));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        if (error) {
            *error = errno;
        }
        return false;
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    if (ok && existing.st_mode != 0) {
        fchmod(fd, mode);  // the umask may have narrowed the bits at creation
    }
    ok = ok && fsync(fd) == 0;
    // Saved at once because the close and unlink below may overwrite errno. It counts only when ok
    // is false.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && rename(temp.c_str(), hostPath.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        if (error) {
            *error = savedErrno;
        }
        return false;
    }
    int dirFd = open(FolderOf(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

bool MakeHostDirs(const std::string& hostPath) {
    if (hostPath.empty()) {
        return false;
    }
    struct stat st {};
    if (stat(hostPath.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // Trailing slashes are skipped before the parent is cut off: for "/a/b//" the last other
    // character is at 3, the slash before it at 2, and the parent is "/a".
    size_t slash = hostPath.find_last_not_of('/');
    slash = slash == std::string::npos ? std::string::npos : hostPath.rfind('/', slash);
    if (slash != std::string::npos && slash > 0) {
        MakeHostDirs(hostPath.substr(0, slash));
    }
    // EEXIST covers another process creating the folder since the first stat. The second stat is
    // needed because the name may belong to a plain file.
    if (mkdir(hostPath.c_str(), 0755) == 0 || errno == EEXIST) {
        return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

}  // namespace platform
