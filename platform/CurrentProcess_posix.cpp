/*
 * Asks the kernel on each call and caches nothing.
 */
#include "platform/CurrentProcess.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t GetCurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t GetCurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

std::string GetExecutableHostPath() {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the returned length bounds the string.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void KeepOthersFromWriting() {
    // umask can be read only by setting it; 0002 ends as 0022.
    const mode_t mask = umask(0);
    umask(mask | S_IWGRP | S_IWOTH);
}

}  // namespace platform
