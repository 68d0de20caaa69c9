/*
 * Holds a mutex as a non-blocking flock on an open descriptor: Create opens the lock file and
 * keeps the descriptor in m_fd, and Release or the destructor closes it, which drops the lock. The
 * lock file itself is not deleted here.
 */
#include "platform/NamedMutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/CodePage.h"

namespace platform {

NamedMutex::~NamedMutex() {
    Release();
}

// A slash becomes "_" so the name stays a single file name: "a/b" without XDG_RUNTIME_DIR gives
// "/tmp/a_b.lock".
std::string NamedMutex::LockFilePath(std::u16string_view name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    std::string file = WideToUtf8(name);
    for (char& c : file) {
        if (c == '/') {
            c = '_';
        }
    }
    return folder + "/" + file + ".lock";
}

NamedMutex::Result NamedMutex::Create(std::u16string_view name) {
    Release();
    int fd = open(LockFilePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Result::Failed;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // Saved first because close may overwrite errno.
        int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
    }
    m_fd = fd;
    return Result::Created;
}

void NamedMutex::Release() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform
