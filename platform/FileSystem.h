// What stands in for the Win32 file-system calls (GetFileAttributesEx, CreateDirectory,
// RemoveDirectory, DeleteFile, MoveFileEx, SetFileAttributes, FindFirstFile/FindNextFile),
// on Windows-form paths turned into host paths through the drive map (platform/Paths.h).
//
// Windows semantics kept because callers rely on them:
// - DeleteFile refuses a read-only file (5, ERROR_ACCESS_DENIED); the read-only attribute is
//   the owner's write permission bit. DeleteDir clears it and tries again.
// - DeleteFile refuses a folder, RemoveDirectory refuses a file (267) and a folder that is not
//   empty (145).
// - MoveFile fails with 183 (ERROR_ALREADY_EXISTS) when the target exists unless replacing
//   is asked; replacing never overwrites a folder or a read-only file (5).
// - CreateDirectory fails with 183 when the path exists and with 3 when the parent is missing.
// - A missing file gives 2 (ERROR_FILE_NOT_FOUND) when its folder exists, else 3.
// Not kept: names are case-sensitive here, and nothing stops deleting or renaming a file
// that another handle has open (Linux has no sharing modes).
//
// CreateDirectory, RemoveDirectory, DeleteFile, MoveFile and SetReadOnly act on the last name
// of the path through its folder (SafeFolder.h): a link there is removed, renamed or refused,
// never followed, and a folder made gets 0755 whatever the umask.
//
// Every call may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Windows file times: 100-nanosecond units since 1601-01-01 (UTC).
inline constexpr int64_t kFileTimeOfUnixEpoch = 116444736000000000LL;

struct FileInfo {
    bool isDirectory = false;       // a link to a folder is a folder, except in ListDirectory
    bool isSymlink = false;         // only set by ListDirectory
    bool readOnly = false;          // no write permission for the owner
    int64_t size = 0;               // 0 for a folder
    int64_t allocated = 0;          // bytes the file takes on its disk (a sparse one, fewer)
    int64_t lastWriteFileTime = 0;  // Windows file time
};

// False with error (2 / 3 / ...) when the path does not exist or cannot be examined.
bool GetFileInfo(std::u16string_view path, FileInfo& info, uint32_t& error);
bool PathExists(std::u16string_view path);
bool DirectoryExists(std::u16string_view path);

bool CreateDirectory(std::u16string_view path, uint32_t& error);
bool RemoveDirectory(std::u16string_view path, uint32_t& error);
bool DeleteFile(std::u16string_view path, uint32_t& error);
bool MoveFile(std::u16string_view from, std::u16string_view to, bool replaceExisting,
              uint32_t& error);
bool SetReadOnly(std::u16string_view path, bool readOnly, uint32_t& error);

struct DirEntry {
    std::u16string name;  // the entry's name only
    FileInfo info;
};

// The entries of a folder, without "." and "..", in no particular order. An entry that
// vanishes while the folder is read is left out. A symbolic link is listed as itself (a
// link, not a folder, whatever it points to), so a tree walk never leaves the tree.
bool ListDirectory(std::u16string_view folder, std::vector<DirEntry>& entries, uint32_t& error);

}  // namespace platform
