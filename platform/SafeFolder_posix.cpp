/*
 * Works on files and folders relative to a held folder descriptor instead of by full path. Open,
 * Make and OpenParent produce that descriptor; the methods taking a relative name resolve it
 * through OpenBeneath or OpenParentBeneath and then act on the resulting descriptor or on the last
 * component in its parent. OpenFile opens first and judges the open descriptor afterwards, before
 * it changes mode or contents. The helpers report failures through errno, which has to be copied
 * before a close can overwrite it.
 */
#include "platform/SafeFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/OpenBeneath_posix.h"
#include "platform/OthersMayWrite_posix.h"

namespace platform {
namespace {

using detail::OpenBeneath;
using detail::OpenParentBeneath;

// O_PATH needs no read permission on the folder, but gives a descriptor that only locates it:
// fchmod and fsync need a real open, as SetOwnMode and Sync do.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY;
// A name that vanishes and comes back between two opens is someone racing us: give up.
constexpr int kCreateAttempts = 4;

int AccessFlagsOf(FileAccess access) {
    switch (access) {
        case FileAccess::Read:
            return O_RDONLY;
        case FileAccess::Write:
            return O_WRONLY;
        case FileAccess::ReadWrite:
            return O_RDWR;
        case FileAccess::None:
            break;
    }
    return O_PATH;
}

EntryFacts FactsOf(const struct stat& st) {
    EntryFacts facts;
    facts.regular = S_ISREG(st.st_mode);
    facts.folder = S_ISDIR(st.st_mode);
    facts.link = S_ISLNK(st.st_mode);
    facts.owner = st.st_uid;
    facts.own = st.st_uid == geteuid();
    facts.mode = st.st_mode & 07777;
    facts.size = static_cast<int64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    return facts;
}

// Sets the exact mode on a folder this process has just made (mkdir applied the umask).
int FixFolderMode(int parent, const std::string& name, mode_t mode) {
    // With umask 077, mkdirat turns 0755 into 0700; fchmod ignores the umask and restores it.
    // O_NOFOLLOW makes this fail if a link has taken the name since.
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int err = fchmod(fd, mode) == 0 ? 0 : errno;
    close(fd);
    return err;
}

// Opens the folder name in parent, making it first when it is missing. -1 with errno.
int OpenOrMakeFolder(int parent, const std::string& name, mode_t mode, bool& made) {
    made = false;
    // A missing folder takes two rounds: the first finds ENOENT and makes it, the second opens it.
    // EEXIST from mkdirat means someone else made it in between, so the next round opens theirs
    // and made stays false.
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const int fd = OpenBeneath(parent, name, kFolderFlags, 0);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        if (mkdirat(parent, name.c_str(), mode) == 0) {
            if (const int err = FixFolderMode(parent, name, mode)) {
                errno = err;
                return -1;
            }
            made = true;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// Opens relative with creation's rule; made tells whether this open created the file.
int OpenWithCreation(int folder, const std::string& relative, int flags, FileCreation creation,
                     mode_t mode, bool& made) {
    made = false;
    if (creation == FileCreation::OpenExisting) {
        return OpenBeneath(folder, relative, flags, 0);
    }
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // O_EXCL is what tells a file made here from one already there, on which the owner check
        // and fchmod in OpenFile depend. On EEXIST the file is opened without O_CREAT; if it has
        // vanished by then, the loop tries again.
        const int fd = OpenBeneath(folder, relative, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            made = true;
            return fd;
        }
        if (errno != EEXIST || creation == FileCreation::CreateNew) {
            return -1;
        }
        const int existing = OpenBeneath(folder, relative, flags, 0);
        if (existing >= 0 || errno != ENOENT) {
            return existing;
        }
    }
    errno = EAGAIN;
    return -1;
}

// Why the open file may not be used as asked: 0 when it may.
int RefusalOf(int fd, bool forWriting, bool made) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return errno;
    }
    // An O_PATH open can yield the link itself rather than fail, so the type is checked here too.
    if (S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    if (S_ISDIR(st.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(st.st_mode)) {
        return EACCES;  // a pipe, a socket or a device
    }
    if (forWriting && !made && st.st_uid != geteuid()) {
        return EACCES;
    }
    return 0;
}

mode_t FileModeOf(Exposure exposure) {
    return exposure == Exposure::Private ? 0600 : 0644;
}

// call(folder of relative's last component, that component): 0, or -1 with errno. error
// receives the errno value of a failure, on the way or of the call.
template <class Call>
bool AtParent(int folder, const std::string& relative, int& error, Call call) {
    std::string name;
    const int parent = OpenParentBeneath(folder, relative, name);
    if (parent < 0) {
        error = errno;
        return false;
    }
    // A relative path without a last component gives EINVAL and call is not run. errno is taken
    // before close, which may change it.
    error = name.empty() ? EINVAL : call(parent, name.c_str()) == 0 ? 0 : errno;
    close(parent);
    return error == 0;
}

}  // namespace

uint32_t FolderModeOf(Exposure exposure) {
    return exposure == Exposure::Private ? 0700 : 0755;
}

SafeFolder::~SafeFolder() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

SafeFolder& SafeFolder::operator=(SafeFolder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

SafeFolder SafeFolder::Open(const std::string& hostPath, int& error) {
    if (hostPath.empty() || hostPath[0] != '/') {
        error = EINVAL;
        return {};
    }
    // No O_NOFOLLOW: links in the anchor path are followed. A failed open stores -1, which valid()
    // reports as false.
    const int fd = open(hostPath.c_str(), kFolderFlags | O_CLOEXEC);
    error = fd >= 0 ? 0 : errno;
    return SafeFolder(fd);
}

// Recurses upwards until a folder opens, then makes one level per return. For "/a/b/c" with only
// "/a" there, the calls for "/a/b/c" and "/a/b" get ENOENT, "/a" opens, and MakeFolder adds "b"
// and then "c". An error other than ENOENT ends it at once.
SafeFolder SafeFolder::Make(const std::string& hostPath, Exposure exposure, int& error) {
    SafeFolder folder = Open(hostPath, error);
    if (folder.valid() || error != ENOENT) {
        return folder;
    }
    std::string parent = hostPath;
    // Without this, "/a/b/" would split into "/a/b" and an empty name, which MakeFolder refuses.
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    const size_t slash = parent.rfind('/');
    const std::string name = parent.substr(slash + 1);
    parent = slash == 0 ? std::string("/") : parent.substr(0, slash);
    const SafeFolder above = Make(parent, exposure, error);
    if (!above.valid()) {
        return {};
    }
    return above.MakeFolder(name, exposure, error);
}

// "/a/b" gives folder "/a" and name "b", "/b" gives "/" and "b", and "/a/b/" gives "/a/b" and "".
// A relative path with a slash passes the check here but is refused by Open.
SafeFolder SafeFolder::OpenParent(const std::string& hostPath, std::string& name, int& error) {
    const size_t slash = hostPath.rfind('/');
    if (slash == std::string::npos) {
        error = EINVAL;
        return {};
    }
    name = hostPath.substr(slash + 1);
    return Open(slash == 0 ? "/" : hostPath.substr(0, slash), error);
}

bool SafeFolder::Facts(EntryFacts& facts, int& error) const {
    struct stat st {};
    if (fstat(m_fd, &st) != 0) {
        error = errno;
        return false;
    }
    facts = FactsOf(st);
    error = 0;
    return true;
}

bool SafeFolder::SetOwnMode(uint32_t mode, int& error) const {
    // The held descriptor is O_PATH, which fchmod does not take.
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = fd >= 0 && fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
    if (fd >= 0) {
        close(fd);
    }
    return error == 0;
}

SafeFolder SafeFolder::MakeFolder(const std::string& relative, Exposure exposure, int& error,
                                  bool* made) const {
    const mode_t mode = static_cast<mode_t>(FolderModeOf(exposure));
    // A duplicate, because the walk closes each folder as it steps into the next and m_fd has to
    // stay open.
    SafeFolder current(fcntl(m_fd, F_DUPFD_CLOEXEC, 0));
    bool madeLast = false;
    bool any = false;
    size_t start = 0;
    // For "a//b" this yields "a", "" and "b"; empty and "." parts are skipped. The last part sets
    // start to size + 1, which ends the loop.
    while (current.valid() && start <= relative.size()) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        const std::string name = relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        // The absolute test works here because the empty part before a leading slash has already
        // been skipped. Folders made before a ".." is met stay in place.
        if (name == ".." || relative[0] == '/') {
            errno = EINVAL;
            current = SafeFolder();
            break;
        }
        any = true;
        const int next = OpenOrMakeFolder(current.m_fd, name, mode, madeLast);
        // Assigning current closes the previous folder, which may change errno, so the value from
        // OpenOrMakeFolder is put back for the report below.
        const int err = errno;
        current = SafeFolder(next);
        errno = err;
    }
    // "" and "." name no folder to make; without this the call would return a duplicate of this
    // folder as a success.
    if (current.valid() && !any) {
        errno = EINVAL;
        current = SafeFolder();
    }
    error = current.valid() ? 0 : errno;
    if (made) {
        *made = current.valid() && madeLast;
    }
    return current;
}

FileHandle SafeFolder::OpenFile(const std::string& relative, FileAccess access,
                                FileCreation creation, Exposure exposure, int& error) const {
    const mode_t mode = FileModeOf(exposure);
    if (access == FileAccess::None && creation != FileCreation::OpenExisting) {
        // An O_PATH open cannot create: the file is made through a write handle first.
        const FileHandle made = OpenFile(relative, FileAccess::Write, creation, exposure, error);
        if (made == kInvalidFileHandle) {
            return kInvalidFileHandle;
        }
        close(made);
        creation = FileCreation::OpenExisting;
    }
    // O_NOCTTY keeps a terminal found at the name from becoming the controlling one; O_NONBLOCK
    // keeps a pipe from blocking the open before RefusalOf can look at it.
    const int flags =
        AccessFlagsOf(access) | O_NOCTTY | (access == FileAccess::None ? 0 : O_NONBLOCK);
    bool made = false;
    const int fd = OpenWithCreation(m_fd, relative, flags, creation, mode, made);
    if (fd < 0) {
        // A pipe without a reader refuses a non-blocking writer: not a regular file either.
        error = errno == ENXIO ? EACCES : errno;
        return kInvalidFileHandle;
    }
    const bool forWriting = access == FileAccess::Write || access == FileAccess::ReadWrite;
    // Each later step runs only while refusal is 0, so a refused file keeps its mode and contents,
    // and the first failure is the one reported.
    int refusal = RefusalOf(fd, forWriting, made);
    if (refusal == 0 && made && fchmod(fd, mode) != 0) {
        refusal = errno;
    }
    if (refusal == 0 && creation == FileCreation::CreateAlways && !made && ftruncate(fd, 0) != 0) {
        refusal = errno;
    }
    // Non-blocking was only for the open: reads and writes of a regular file wait as usual.
    if (refusal == 0 && access != FileAccess::None &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refusal = errno;
    }
    if (refusal != 0) {
        close(fd);
        error = refusal;
        return kInvalidFileHandle;
    }
    error = 0;
    return fd;
}

FileHandle SafeFolder::OpenTrusted(const std::string& relative, int& error,
                                   std::string& refusal) const {
    const FileHandle fd =
        OpenFile(relative, FileAccess::Read, FileCreation::OpenExisting, Exposure::Private, error);
    if (fd == kInvalidFileHandle) {
        const int cause = error;
        // ENOTDIR, a file where a folder of the path should be, counts as missing and is returned
        // unchanged; other causes become EACCES, with the detail left in refusal.
        const bool missing = cause == ENOENT || cause == ENOTDIR;
        error = missing ? cause : EACCES;
        refusal = missing           ? "missing"
                  : cause == ELOOP  ? "a symbolic link"
                  : cause == EACCES ? "not a regular file, or not readable"
                                    : "cannot be opened (errno " + std::to_string(cause) + ")";
        return kInvalidFileHandle;
    }
    struct stat st {};
    // Judged on the open descriptor, so the file examined is the one returned. An empty refusal
    // means accepted.
    refusal = fstat(fd, &st) != 0 ? "cannot be examined (errno " + std::to_string(errno) + ")"
                                  : detail::WhyOthersMayWrite(st, true, false);
    if (!refusal.empty()) {
        close(fd);
        error = EACCES;
        return kInvalidFileHandle;
    }
    return fd;
}

bool SafeFolder::Facts(const std::string& relative, EntryFacts& facts, int& error) const {
    struct stat st {};
    if (!AtParent(m_fd, relative, error, [&](int parent, const char* name) {
            return fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW);
        })) {
        return false;
    }
    facts = FactsOf(st);
    return true;
}

bool SafeFolder::SetMode(const std::string& relative, uint32_t mode, int& error) const {
    // A link is refused (EOPNOTSUPP), never followed.
    return AtParent(m_fd, relative, error, [&](int parent, const char* name) {
        return fchmodat(parent, name, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW);
    });
}

bool SafeFolder::Remove(const std::string& relative, int& error) const {
    // Flag 0 makes unlinkat refuse a folder; RemoveFolder passes AT_REMOVEDIR, which takes only an
    // empty one.
    return AtParent(m_fd, relative, error,
                    [](int parent, const char* name) { return unlinkat(parent, name, 0); });
}

bool SafeFolder::RemoveFolder(const std::string& relative, int& error) const {
    return AtParent(m_fd, relative, error, [](int parent, const char* name) {
        return unlinkat(parent, name, AT_REMOVEDIR);
    });
}

bool SafeFolder::Rename(const std::string& from, const std::string& to, int& error) const {
    std::string fromName;
    std::string toName;
    const SafeFolder fromParent(OpenParentBeneath(m_fd, from, fromName));
    const SafeFolder toParent(OpenParentBeneath(m_fd, to, toName));
    if (!fromParent.valid() || !toParent.valid() || fromName.empty() || toName.empty()) {
        error = fromParent.valid() && toParent.valid() ? EINVAL : errno;
        return false;
    }
    error =
        renameat(fromParent.m_fd, fromName.c_str(), toParent.m_fd, toName.c_str()) == 0 ? 0 : errno;
    return error == 0;
}

void SafeFolder::Sync() const {
    const int fd = openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::string SafeFolder::WhyOthersMayChange(bool rootMayOwn) const {
    struct stat st {};
    // A folder that cannot be examined gives a non-empty reason, so it reads like one that others
    // may change.
    if (fstat(m_fd, &st) != 0) {
        return "cannot be examined (errno " + std::to_string(errno) + ")";
    }
    return detail::WhyOthersMayWrite(st, rootMayOwn, false);
}

}  // namespace platform
