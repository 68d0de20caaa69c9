// Path and file helpers. Paths are Windows-form wide strings ("C:\Games\X"); the
// separator is a backslash, and most helpers accept a forward slash too. Every system call
// goes through the drive map (platform/Paths.h, platform/FileSystem.h).
//
// The helpers never throw; they return false, -1 or an empty text as stated. Only
// CreateDirByKx logs. They may run on any thread. The retrying helpers sleep between
// attempts on the calling thread (never on the main thread's behalf: callers run them where
// a short block is acceptable).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/File.h"

// Folder of the running executable in Windows form, without a trailing backslash (for an
// executable at a drive's root, the bare drive "C:"). Cached on first success, never
// refreshed; empty (nothing cached, an error logged) when the executable's path cannot be
// read or has no Windows form. Unlike Windows there is no 512-character limit on the path.
std::u16string GetExeDir();
// Tests only: forgets the cached folder (after they change the drive map).
void ClearExeDirCacheForTesting();
// Tests only: the folder GetExeDir gives until the cache is cleared. Tests of one executable
// run side by side as processes of their own; what each puts beside "the program" (settings,
// a script) goes into a folder of its own.
void SetExeDirForTesting(std::u16string dir);

// True when the file or folder exists (the shell's path-exists test).
bool PathExists(std::u16string_view path);
// True for a path starting with two backslashes or with a drive ("X:").
bool IsAbsolutePath(std::u16string_view path);
// Every "/" becomes "\", every run of backslashes one backslash, one trailing backslash goes
// ("C:\" becomes "C:"); empty stays empty.
std::u16string NormalizePath(std::u16string_view path);
// NormalizePath, then the text before the last backslash; empty if there is none.
std::u16string GetParentDir(std::u16string_view path);
// NormalizePath, then the text after the last backslash, or all of it if there is none.
std::u16string GetFileName(std::u16string_view path);

// Creates every missing folder of an absolute drive path. False for an empty path, a network
// path ("\\server\...") or a relative path, and when a folder cannot be created; that
// failure is logged with "CreateDirByKx:%s GetLastError %u" at LOG_ERROR.
bool CreateDirByKx(std::u16string_view path);
// Deletes a folder tree (the argument should end with a backslash; one is added if not).
// "\" or "/" alone, and a missing folder, give true without touching anything. A read-only
// file is made writable and deleted. Symbolic links are deleted, never followed. Returns
// whether the folder itself was removed.
bool DeleteDir(std::u16string_view dirWithSlash);
// Creates or truncates the file (platform::OpenFile: never through a link, only the user's own
// regular file, 0644 when made) and writes bytes; true when all were written.
bool WriteFileBytes(std::u16string_view path, std::string_view bytes);
// Creates the parent folders, then creates or truncates the file; true if created.
bool CreateEmptyFile(std::u16string_view path);
// True at once when the file does not exist; otherwise up to retries + 1 delete attempts,
// sleeping i x 100 + 1 ms after failed attempt i (from 0) when retries is not 0 and another
// attempt follows. False if every attempt failed.
bool DeleteFileRetry(std::u16string_view path, int retries);
// False at once when from does not exist; otherwise up to retries + 1 attempts to move from
// onto to, replacing an existing target, with the same sleeps. True on success. On failure
// lastError, if given, receives the system error of the last attempt (2, ERROR_FILE_NOT_FOUND, when
// from is missing).
[[nodiscard]] bool MoveFileRetry(std::u16string_view from, std::u16string_view to, int retries,
                                 uint32_t* lastError = nullptr);
// The file's size: through a handle opened for reading, else from the folder listing (a
// folder gives 0); -1 when the path does not exist.
int64_t GetFileSize(std::u16string_view path);
// Last write time in seconds since 1970. A path without ":" as second character is taken
// relative to GetExeDir. False if not found.
bool GetFileMTime(std::u16string_view path, int64_t& seconds);
// False if the file exists (or cannot be created); otherwise creates it holding only the
// UTF-16LE byte order mark FF FE and returns true.
bool CreateUnicodeTextFile(std::u16string_view path);
// Removes the read-only attribute of an existing file; false if it does not exist or the
// change fails.
bool ClearReadOnly(std::u16string_view path);
// The path-exists test on the drive of path ("C:").
bool DriveExists(std::u16string_view path);
// "X:" followed by backslash-separated names none of which holds \ / : * ? " < > |.
// A bare drive ("C:", "C:\") is valid.
bool IsValidInstallPath(std::u16string_view path);
// Opens path for reading only when nobody but the user can have changed the file
// (platform::OpenTrustedFile): what another user could have put there or changed (a link, a
// pipe, a file owned by another user or writable by others) is ignored with a log line naming
// the cause; a missing file is not logged. kInvalidFileHandle when it is not opened.
platform::FileHandle OpenTrustedFile(std::u16string_view path);
// The size of the file so opened; -1 when it is missing, refused or its size cannot be had.
int64_t GetTrustedFileSize(std::u16string_view path);
// The bytes of the file so opened: false when it is missing, refused, cannot be read or is
// longer than maxBytes (logged).
bool ReadTrustedFile(std::u16string_view path, size_t maxBytes, std::string& bytes);
// Goes up from path to the first existing folder and tries to create and delete a probe file
// "kxtest_<seconds>.nvkx" there. False when no folder of path exists or the probe fails.
bool IsDirWritable(std::u16string_view path);
