// Files in folders other local users may write (the program run from /tmp or a share, asked
// to install into one, or a target named there). Every file the program makes, opens for
// writing or removes outside its private staging folder goes through a SafeFolder:
// - A SafeFolder is a folder held by a descriptor. The path it is opened by is the caller's
//   anchor (a user's own setting: the program's folder, an XDG folder, a drive's folder, a
//   target's folder) and is followed as given; every name below it is resolved relative to the
//   descriptor without following a symbolic link on any component (openat2 with
//   RESOLVE_NO_SYMLINKS, or an O_NOFOLLOW walk on a kernel without it). A link in the way
//   fails with ELOOP.
// - Only regular files are opened. A pipe or a device is refused at once (EACCES), never waited
//   on: every open is non-blocking until the descriptor has been looked at.
// - A file opened for writing that exists already must belong to the effective user (EACCES
//   otherwise): what another user put at the name is not ours to write, truncate or trust.
// - What it makes gets the mode of its exposure whatever the umask.
// - Removal is unlinkat on the folder's descriptor: a link is removed, never followed.
//
// Relative paths use '/' and may not be absolute or hold "..". Errors are errno values.
// Every call may run on any thread; one SafeFolder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// The mode of a folder made for what exposure says: 0700 or 0755.
uint32_t FolderModeOf(Exposure exposure);

// What lies at a name, looked at without following a link.
struct EntryFacts {
    bool regular = false;
    bool folder = false;
    bool link = false;
    uint32_t owner = 0;
    bool own = false;   // the effective user is the owner
    uint32_t mode = 0;  // permission bits, 07777
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

class SafeFolder {
public:
    SafeFolder() = default;
    ~SafeFolder();
    SafeFolder(SafeFolder&& other) noexcept;
    SafeFolder& operator=(SafeFolder&& other) noexcept;
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    // The folder at hostPath (absolute), as an anchor.
    static SafeFolder Open(const std::string& hostPath, int& error);
    // The same, making hostPath and its missing parents first with the exposure's folder mode.
    static SafeFolder Make(const std::string& hostPath, Exposure exposure, int& error);
    // The folder holding hostPath's last component, as an anchor, and that component in name
    // ("" when hostPath ends with '/', which names a folder).
    static SafeFolder OpenParent(const std::string& hostPath, std::string& name, int& error);

    bool valid() const { return m_fd >= 0; }
    // The descriptor (O_PATH), owned by this object.
    int descriptor() const { return m_fd; }
    // What the folder itself is.
    bool Facts(EntryFacts& facts, int& error) const;
    // Sets the permission bits of the folder itself.
    bool SetOwnMode(uint32_t mode, int& error) const;

    // Opens relative, making every missing folder of it with the exposure's mode. made, when
    // given, tells whether the last folder was made by this call.
    SafeFolder MakeFolder(const std::string& relative, Exposure exposure, int& error,
                          bool* made = nullptr) const;

    // Opens or creates the regular file relative. creation as for OpenFile (File.h):
    // CreateAlways truncates only once the file is known to be the user's own regular file.
    // A file made here gets the exposure's mode; an existing one keeps its mode.
    // FileAccess::None gives an O_PATH handle. kInvalidFileHandle with error on failure.
    FileHandle OpenFile(const std::string& relative, FileAccess access, FileCreation creation,
                        Exposure exposure, int& error) const;
    // Opens for reading a file that nobody but the user can have changed: a regular file (no
    // link, pipe or device), owned by the user or by root, and writable by no one else (others
    // or a group with other members). refusal receives why not, for the log, and error the
    // errno value (ENOENT for a missing file, EACCES for every refusal of what is there).
    FileHandle OpenTrusted(const std::string& relative, int& error, std::string& refusal) const;

    bool Facts(const std::string& relative, EntryFacts& facts, int& error) const;
    // Sets the permission bits of the file relative, never through a link.
    bool SetMode(const std::string& relative, uint32_t mode, int& error) const;
    // Removes the file or link relative (never a folder).
    bool Remove(const std::string& relative, int& error) const;
    // Removes the empty folder relative.
    bool RemoveFolder(const std::string& relative, int& error) const;
    // Renames from onto to, both below this folder; whatever to names (a link included) is
    // replaced, not followed.
    bool Rename(const std::string& from, const std::string& to, int& error) const;
    // Flushes the folder's entries to the disk (after a rename into it).
    void Sync() const;

    // Why a user other than the effective one could add, rename or remove what this folder
    // holds: it is another user's (root's too unless rootMayOwn), or others or a group with
    // another member may write it, sticky bit or not. Empty when none can.
    std::string WhyOthersMayChange(bool rootMayOwn) const;

private:
    explicit SafeFolder(int fd) : m_fd(fd) {}

    int m_fd = -1;
};

}  // namespace platform
