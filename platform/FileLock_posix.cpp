/*
 * Takes a non-blocking flock and, separately, looks up who holds a lock on a file by matching its
 * device and inode against the kernel's lock table. The lookup takes no lock, so its answer may be
 * out of date once returned.
 */
#include "platform/FileLock.h"

#include <errno.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/FileHostPath_posix.h"

namespace platform {

FileLockResult LockFileExclusive(FileHandle file, uint32_t& error) {
    int rc;
    do {
        rc = flock(file, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        error = kErrorSuccess;
        return FileLockResult::kLocked;
    }
    // Reported as a result of its own, so callers can tell a busy file from a real failure.
    if (errno == EWOULDBLOCK) {
        error = kErrorSharingViolation;
        return FileLockResult::kHeldElsewhere;
    }
    error = detail::WindowsErrorOf(errno);
    return FileLockResult::kFailed;
}

FileLockHolder FindFileLockHolder(std::u16string_view path) {
    FileLockHolder holder;
    std::string host;
    uint32_t error = 0;
    struct stat st {};
    if (!detail::HostPathOf(path, host, error) || stat(host.c_str(), &st) != 0) {
        return holder;
    }
    // "1: FLOCK  ADVISORY  WRITE 4242 fd:01:131090 0 EOF": the device in hex, the inode.
    char wanted[64];
    // Major 253, minor 1 and inode 131090 give fd:01:131090.
    std::snprintf(wanted, sizeof(wanted), "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long long pid = 0;
        // A waiter's line has an extra "->" field, which puts a word where the pid is read, so the
        // extraction fails and the line is skipped. The kind is not compared, so locks other than
        // flock match too.
        if (fields >> number >> kind >> mode >> access >> pid >> file && file == wanted &&
            pid > 0) {
            holder.pid = static_cast<uint32_t>(pid);
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::getline(comm, holder.name);
            return holder;
        }
    }
    return holder;
}

}  // namespace platform
