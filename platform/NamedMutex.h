// What stands in for a named mutex: an exclusive flock on a lock file named after the mutex
// (0600, never opened through a link or as another user's file). It lives in $XDG_RUNTIME_DIR
// when that is the user's own folder no one else may write, else in /run/user/<uid> when that
// is, else in the program's private folder in the user's cache folder
// ($XDG_CACHE_HOME/norvo-mini, OwnFolders.h): never in a folder others can write, where another
// user holding the lock would stop every install. The kernel drops the lock when the holder
// ends, however it ends, and the descriptor is not inherited by child processes.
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

    // The lock file of name: in the folder chosen as above, which is made when it is the
    // private cache folder.
    static std::string LockFilePath(std::u16string_view name);

private:
    int m_fd = -1;
};

}  // namespace platform
