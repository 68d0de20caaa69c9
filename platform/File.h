// What stands in for a Win32 file handle (CreateFile / ReadFile / WriteFile / SetFilePointerEx
// / SetEndOfFile / FlushFileBuffers / CloseHandle): a POSIX file descriptor opened through the
// drive map (platform/Paths.h).
//
// Paths are Windows-form wide strings; they are turned into host paths here. A path on no
// mapped drive, or with a character Windows forbids in a name (< > : " | ? * or a control
// character) fails as Windows would fail it.
//
// Failures are reported as Windows system error codes (the FileError values below), so the
// callers above platform/ log and report the Windows numbers (for example 3,
// ERROR_PATH_NOT_FOUND, for a file in a missing folder).
//
// Every call may run on any thread; a handle is used by one thread at a time. Separate opens
// of one file have separate positions, so several writers may each write at their own offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Windows system error codes (winerror.h values) the file layer reports.
enum FileError : uint32_t {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorNotSameDevice = 17,
    kErrorWriteProtect = 19,
    kErrorGenFailure = 31,
    kErrorSharingViolation = 32,
    kErrorFileExists = 80,
    kErrorInvalidParameter = 87,
    kErrorDiskFull = 112,
    kErrorInvalidName = 123,
    kErrorNegativeSeek = 131,
    kErrorDirNotEmpty = 145,
    kErrorAlreadyExists = 183,
    kErrorFilenameExcedRange = 206,
    kErrorFileTooLarge = 223,
    kErrorDirectory = 267,
    kErrorIoDevice = 1117,
};

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

enum class FileAccess { None, Read, Write, ReadWrite };

// The CreateFile dispositions.
enum class FileCreation {
    OpenExisting,  // fails with 2 / 3 when missing
    CreateAlways,  // creates, or truncates an existing file
    OpenAlways,    // opens, or creates a missing file; keeps the content
    CreateNew,     // fails with 80 (ERROR_FILE_EXISTS) when the file exists
};

// Who may read a file the program makes (the mode it gets whatever the umask; SafeFolder.h).
enum class Exposure {
    Private,  // the user alone: files 0600, folders 0700 (log, state, lock, resume records)
    Shared,   // read by the user's other programs: files 0644, folders 0755
};

// Windows sharing modes. Linux has no mandatory sharing: other opens of the file always
// succeed whatever is asked here. The value is accepted so callers can state their intent;
// the download engine relies only on shared reading and writing, which is what Linux does.
enum class FileShare { None, Read, Write, ReadWrite };

struct FileOpenOptions {
    FileAccess access = FileAccess::Read;
    FileShare share = FileShare::None;
    FileCreation creation = FileCreation::OpenExisting;
    // Whether child processes inherit the handle. Every process this program starts is
    // started without inherited handles (RunProgram), so on Windows the flag has no
    // effect; here every descriptor is close-on-exec, which gives the same result.
    bool inheritable = false;
    // The mode of a file this open creates.
    Exposure exposure = Exposure::Shared;
};

// Opens or creates a file through its folder (SafeFolder.h): the file's own name is never
// followed as a symbolic link, only a regular file is opened (a pipe or a device is refused at
// once, never waited on), an existing file opened for writing must be the effective user's,
// and a file made here gets the mode of options.exposure whatever the umask. A folder, a link, a
// pipe, a device and another user's file to write all report 5 (ERROR_ACCESS_DENIED), except
// that CreateNew reports 80 for anything at the name. On failure returns kInvalidFileHandle and
// sets error.
FileHandle OpenFile(std::u16string_view path, const FileOpenOptions& options, uint32_t& error);

// Opens an existing file for reading only when it is what this process's own user put there
// and no one else can have changed: OpenFile's rules, and the effective user owns it, and
// neither its group nor others may write it. Every refusal reports 5 (ERROR_ACCESS_DENIED); a
// missing file reports 2 / 3.
FileHandle OpenOwnRegularFile(std::u16string_view path, uint32_t& error);

// Opens for reading a file nobody but this user can have changed (SafeFolder::OpenTrusted): a
// regular file (no link, pipe or device), owned by the effective user or root, and writable by
// no one else. A missing file reports 2 / 3 with refusal "missing"; a refusal of what is there
// reports 5 with refusal saying why, for the log.
FileHandle OpenTrustedFile(std::u16string_view path, uint32_t& error, std::string& refusal);

// The open file becomes readable, writable and executable by its owner alone (0700), through
// the handle: whatever the path names by now, the file changed is the one open.
bool MakeOwnerOnlyExecutable(FileHandle file, uint32_t& error);

// Reads up to count bytes at the current position and moves it on. Reads until count bytes
// or the end of the file; read = 0 at the end. False with error on failure.
bool ReadFile(FileHandle file, void* buffer, size_t count, size_t& read, uint32_t& error);

// Reads up to count bytes at offset without moving the position (several threads may read
// one handle at once). Reads until count bytes or the end of the file. False with error on
// failure.
bool ReadFileAt(FileHandle file, void* buffer, size_t count, int64_t offset, size_t& read,
                uint32_t& error);

// Whether path names the very file open as file (the same file on the same disk), now.
bool IsFileAtPath(FileHandle file, std::u16string_view path);

// Writes count bytes at the current position. True when all were written; false with the
// bytes written so far in written and error set (a short write is an error here, as it is
// on Windows for a disk file).
bool WriteFile(FileHandle file, const void* buffer, size_t count, size_t& written, uint32_t& error);

// origin: 0 from the beginning, 1 from the current position, 2 from the end. A resulting
// position below 0 fails with 131 (ERROR_NEGATIVE_SEEK).
bool SeekFile(FileHandle file, int64_t offset, int origin, int64_t& newPosition, uint32_t& error);

bool GetFileSizeOfHandle(FileHandle file, int64_t& size, uint32_t& error);

// SetEndOfFile: the file ends at the current position. A file that grows gets its space
// reserved on the disk (as on Windows), so a full disk fails here with 112 and not at a
// later write; a file system without reservation just grows the file.
bool SetFileEndAtPosition(FileHandle file, uint32_t& error);

// FlushFileBuffers: the data and metadata reach the disk.
bool FlushFile(FileHandle file, uint32_t& error);
// The data reach the disk, with what is needed to read them back (the size), not the times
// (fdatasync). Any handle of the file will do, whichever handle wrote the data.
bool FlushFileData(FileHandle file, uint32_t& error);

// Closes the handle; the handle is gone even when an error is reported.
bool CloseFile(FileHandle file, uint32_t& error);

// Owns a handle (any descriptor of this platform) and closes it when it goes out of scope, for
// a handle whose close error has nothing left to tell.
class ScopedFileHandle {
public:
    explicit ScopedFileHandle(FileHandle handle) : m_handle(handle) {}
    ~ScopedFileHandle() {
        uint32_t ignored = 0;
        if (valid()) {
            CloseFile(m_handle, ignored);
        }
    }
    ScopedFileHandle(const ScopedFileHandle&) = delete;
    ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;

    FileHandle get() const { return m_handle; }
    bool valid() const { return m_handle != kInvalidFileHandle; }
    // The handle is the caller's from now on; this one owns none.
    FileHandle release() {
        const FileHandle handle = m_handle;
        m_handle = kInvalidFileHandle;
        return handle;
    }

private:
    FileHandle m_handle;
};

}  // namespace platform
