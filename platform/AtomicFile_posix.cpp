/*
 * Reads whole files and replaces them by rename, working on a bare name inside the parent folder
 * that is opened first. Reads collect into a local string and hand it over only when complete. A
 * write goes through a fixed order: temporary file, content, mode, fsync, close, rename, folder
 * sync. A step that fails before or at the rename ends in one cleanup path that removes the
 * temporary file.
 */
#include "platform/AtomicFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/SafeFolder.h"

namespace platform {
namespace {

// Together with the process id it keeps temporary names apart when several threads write the same
// target at once, such as a.kxtmp.42.0 and a.kxtmp.42.1.
std::atomic<unsigned> g_tempCounter{0};

// write may take fewer bytes than asked, so the loop moves on by what was taken until nothing is
// left; a call interrupted by a signal is repeated.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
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

bool Fail(int* error, int value) {
    if (error) {
        *error = value;
    }
    return false;
}

// What an existing file's bits become: the exposure grants no more than its own mode.
mode_t KeptMode(uint32_t existing, Exposure exposure) {
    // An existing 0666 becomes 0644 for Shared and 0600 for Private; bits the file lacked are
    // never added.
    const mode_t granted = exposure == Exposure::Private ? 0700 : 0755;
    return static_cast<mode_t>(existing) & granted;
}

// Reads all of fd, then closes it; false with error set (EFBIG when there is more than
// maxBytes).
bool ReadAll(int fd, size_t maxBytes, std::string& bytes, int& error) {
    std::string out;
    char buffer[16384];
    error = 0;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The sign is tested before the cast, which would turn -1 into a huge size. The limit is
        // checked before appending, so a file of exactly maxBytes passes and one byte more gives
        // EFBIG.
        if (n < 0 || out.size() + static_cast<size_t>(n) > maxBytes) {
            error = n < 0 ? errno : EFBIG;
            break;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    // On failure the caller's string keeps what it held before.
    if (error == 0) {
        bytes.swap(out);
    }
    return error == 0;
}

}  // namespace

bool ReadHostFile(const std::string& hostPath, std::string& bytes, int* error) {
    std::string name;
    int err = 0;
    const SafeFolder folder = SafeFolder::OpenParent(hostPath, name, err);
    const int fd = folder.valid()
                       ? folder.OpenFile(name, FileAccess::Read, FileCreation::OpenExisting,
                                         Exposure::Shared, err)
                       : -1;
    if (fd < 0 || !ReadAll(fd, SIZE_MAX, bytes, err)) {
        return Fail(error, err);
    }
    return true;
}

bool ReadTrustedHostFile(const std::string& hostPath, size_t maxBytes, std::string& bytes,
                         std::string& refusal) {
    std::string name;
    int err = 0;
    const SafeFolder folder = SafeFolder::OpenParent(hostPath, name, err);
    const int fd = folder.valid() ? folder.OpenTrusted(name, err, refusal) : -1;
    // OpenTrusted did not run in this case, so the refusal has to be set here.
    if (!folder.valid()) {
        refusal = "missing";
    }
    if (fd < 0) {
        return false;
    }
    if (!ReadAll(fd, maxBytes, bytes, err)) {
        refusal = err == EFBIG ? "longer than " + std::to_string(maxBytes) + " bytes"
                               : "cannot be read (errno " + std::to_string(err) + ")";
        return false;
    }
    return true;
}

bool WriteHostFileAtomically(const std::string& hostPath, const std::string& bytes, int* error,
                             Exposure exposure) {
    std::string name;
    int err = 0;
    const SafeFolder folder = SafeFolder::OpenParent(hostPath, name, err);
    if (!folder.valid()) {
        return Fail(error, err);
    }
    EntryFacts existing;
    const bool exists = folder.Facts(name, existing, err);
    if (exists && existing.folder) {
        return Fail(error, EISDIR);
    }
    const std::string temp = name + ".kxtmp." + std::to_string(getpid()) + "." +
                             std::to_string(g_tempCounter.fetch_add(1));
    const int fd = folder.OpenFile(temp, FileAccess::Write, FileCreation::CreateNew, exposure, err);
    if (fd < 0) {
        return Fail(error, err);
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    // Done on the descriptor before the rename, so the new content never appears under the
    // target's name with other bits. Anything but a regular file leaves the mode given at
    // creation.
    if (ok && exists && existing.regular) {
        ok = fchmod(fd, KeptMode(existing.mode, exposure)) == 0;
    }
    ok = ok && fsync(fd) == 0;
    // Saved now because close and Remove may change errno. The descriptor is closed on failure
    // too, but a close error counts only when the earlier steps succeeded, so the first error is
    // the one reported.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && !folder.Rename(temp, name, savedErrno)) {
        ok = false;
    }
    if (!ok) {
        int ignored = 0;
        folder.Remove(temp, ignored);
        return Fail(error, savedErrno);
    }
    folder.Sync();
    return true;
}

bool MakeHostDirs(const std::string& hostPath, Exposure exposure) {
    int error = 0;
    return !hostPath.empty() && hostPath[0] == '/' &&
           SafeFolder::Make(hostPath, exposure, error).valid();
}

}  // namespace platform
