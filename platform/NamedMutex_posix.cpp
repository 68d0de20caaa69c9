#include "platform/NamedMutex.h"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/CodePage.h"
#include "platform/OwnFolders.h"
#include "platform/SpecialFolders.h"

namespace platform {
namespace {

// A runtime folder the lock may go in: the user's own, and no one else may write it.
SafeFolder OwnRuntimeFolder(const std::string& path) {
    int error = 0;
    SafeFolder folder = SafeFolder::Open(path, error);
    EntryFacts facts;
    if (!folder.valid() || !folder.Facts(facts, error) || !facts.own ||
        !folder.WhyOthersMayChange(false).empty()) {
        return {};
    }
    return folder;
}

SafeFolder LockFolder(std::string& hostPath) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& candidate : {std::string(runtime && *runtime == '/' ? runtime : ""),
                                         "/run/user/" + std::to_string(geteuid())}) {
        if (candidate.empty()) {
            continue;
        }
        SafeFolder folder = OwnRuntimeFolder(candidate);
        if (folder.valid()) {
            hostPath = candidate;
            return folder;
        }
    }
    hostPath = XdgCacheHome() + "/" + kOwnFolderName;
    std::string refusal;
    return OpenPrivateFolder(hostPath, refusal);
}

std::string LockFileName(std::u16string_view name) {
    std::string file = WideToUtf8(name);
    for (char& c : file) {
        if (c == '/') {
            c = '_';
        }
    }
    return file + ".lock";
}

}  // namespace

NamedMutex::~NamedMutex() {
    Release();
}

std::string NamedMutex::LockFilePath(std::u16string_view name) {
    std::string folder;
    LockFolder(folder);
    return folder + "/" + LockFileName(name);
}

NamedMutex::Result NamedMutex::Create(std::u16string_view name) {
    Release();
    std::string hostPath;
    const SafeFolder folder = LockFolder(hostPath);
    if (!folder.valid()) {
        return Result::Failed;
    }
    int error = 0;
    const int fd = folder.OpenFile(LockFileName(name), FileAccess::ReadWrite,
                                   FileCreation::OpenAlways, Exposure::Private, error);
    if (fd < 0) {
        return Result::Failed;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int lockError = errno;
        close(fd);
        return lockError == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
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
