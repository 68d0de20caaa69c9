// What stands in for a named mutex: an exclusive flock on a lock file named after the mutex
// in $XDG_RUNTIME_DIR (else /tmp). The kernel drops the lock when the holder ends, however
// it ends, and the descriptor is not inherited by child processes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    enum class Result { Created, AlreadyExists, Failed };

    // Takes the mutex; AlreadyExists when another process holds it.
    Result Create(std::u16string_view name);
    void Release();

    static std::string LockFilePath(std::u16string_view name);

private:
    int m_fd = -1;
};

}  // namespace platform
