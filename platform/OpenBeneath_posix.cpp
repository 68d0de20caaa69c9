#include "platform/OpenBeneath_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace platform::detail {
namespace {

std::atomic<bool> g_kernelLacksOpenat2{false};

// The components of relative, "." and empty ones left out; false for an absolute path, one
// with "..", or one with no component at all.
bool SplitBeneath(const std::string& relative, std::vector<std::string>& parts) {
    parts.clear();
    if (relative.empty() || relative[0] == '/') {
        return false;
    }
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) {
            slash = relative.size();
        }
        const std::string part = relative.substr(start, slash - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return !parts.empty();
}

int RetryOnInterrupt(int (*call)(int, const char*, int, mode_t), int folder, const char* path,
                     int flags, mode_t mode) {
    int fd;
    do {
        fd = call(folder, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return openat(folder, path, flags, mode);
}

int OpenAt2(int folder, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | __O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    return static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof(how)));
}

int Walk(int folder, const std::vector<std::string>& parts, int flags, mode_t mode) {
    int current = folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = RetryOnInterrupt(OpenAt, current, parts[i].c_str(),
                                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        const int err = errno;
        if (current != folder) {
            close(current);
        }
        if (next < 0) {
            // A link on the way cannot be opened as a folder without following it.
            errno = err == ENOTDIR || err == ELOOP ? ELOOP : err;
            return -1;
        }
        current = next;
    }
    const int fd = RetryOnInterrupt(OpenAt, current, parts.back().c_str(), flags, mode);
    const int err = errno;
    if (current != folder) {
        close(current);
    }
    errno = err;
    return fd;
}

int Resolve(int folder, const std::string& relative, const std::vector<std::string>& parts,
            int flags, mode_t mode, Resolution resolution) {
    if (resolution == Resolution::Kernel) {
        const int fd = RetryOnInterrupt(OpenAt2, folder, relative.c_str(), flags, mode);
        if (fd >= 0 || errno != ENOSYS) {
            return fd;
        }
        g_kernelLacksOpenat2.store(true, std::memory_order_relaxed);
    }
    return Walk(folder, parts, flags, mode);
}

// A folder asked for where a link lies reports ENOTDIR, as a file there would: say ELOOP.
bool IsLinkAt(int folder, const std::string& relative, const std::vector<std::string>& parts,
              Resolution resolution) {
    const int fd = Resolve(folder, relative, parts, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0, resolution);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    const bool link = fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
    close(fd);
    return link;
}

}  // namespace

Resolution BestResolution() {
    return g_kernelLacksOpenat2.load(std::memory_order_relaxed) ? Resolution::Walk
                                                                : Resolution::Kernel;
}

int OpenBeneath(int folder, const std::string& relative, int flags, mode_t mode,
                Resolution resolution) {
    std::vector<std::string> parts;
    if (!SplitBeneath(relative, parts)) {
        errno = EINVAL;
        return -1;
    }
    flags |= O_CLOEXEC | O_NOFOLLOW;
    const int fd = Resolve(folder, relative, parts, flags, mode, resolution);
    if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) != 0 &&
        IsLinkAt(folder, relative, parts, resolution)) {
        errno = ELOOP;
    }
    return fd;
}

int OpenParentBeneath(int folder, const std::string& relative, std::string& name) {
    std::vector<std::string> parts;
    if (!SplitBeneath(relative, parts)) {
        if (relative.empty() || relative == ".") {
            name.clear();
            return fcntl(folder, F_DUPFD_CLOEXEC, 0);
        }
        errno = EINVAL;
        return -1;
    }
    name = parts.back();
    if (parts.size() == 1) {
        return fcntl(folder, F_DUPFD_CLOEXEC, 0);
    }
    std::string parent;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        parent += (i ? "/" : "") + parts[i];
    }
    return OpenBeneath(folder, parent, O_PATH | O_DIRECTORY, 0);
}

}  // namespace platform::detail
