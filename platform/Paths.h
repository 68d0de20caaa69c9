// The drive map: paths stay in Windows form ("C:\Games\X") inside the program and are turned
// into host paths at every system call. A drive letter maps to a host folder; a path on no
// mapped drive is invalid. ".." never climbs above a drive root.
//
// The map comes from KX_DRIVES ("C=/a;D=/b") or, when that is unset, from the "Drives"
// section of the settings file "kxminiinstall.ini" next to the executable ("C=/home/user"
// lines; UTF-8 or UTF-16 like every INI file); when neither names a drive, C: is $HOME.
// Entries whose folder is not an absolute host path are skipped. Whatever the source, Z: is
// / unless the map names Z itself, so every host path has a Windows form; a Z: added that way
// is not listed among the drives (GetLogicalDrives), so the host's root folder is never
// offered to install on.
//
// Limits of the mapping: Windows compares paths without regard to case, the host does not,
// so "C:\Games" and "C:\games" name different host folders. A Windows path with a NUL
// character, and a host path with a component that is not valid UTF-8 or holds a
// backslash, have no faithful form on the other side: the conversions fail for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using DriveRoots = std::map<char16_t, std::string>;  // 'C' -> "/home/user"

// The map in force (loaded on first use).
DriveRoots GetDriveRoots();
// Replaces the map (tests, and the settings file's "Drives" section).
void SetDriveRoots(const DriveRoots& roots);
// Forgets the map in force so the next use loads it again from KX_DRIVES / the settings file.
void ReloadDriveRoots();
// The "Drives" section of an INI file at a host path ("C=/home/user" lines).
DriveRoots ReadDriveRootsFromSettingsFile(const std::string& hostPath);
// Parses "C=/a;D=/b" into roots; entries without an absolute host folder are skipped.
DriveRoots ParseDriveRoots(std::string_view text);

// Windows form to host form. False for a path on no mapped drive or not absolute.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath);
// Host path to Windows form by the longest matching drive root. False for a path that is not
// absolute or has no faithful Windows form (see above).
bool ToWindowsPath(std::string_view hostPath, std::u16string& windowsPath);
// A path a person typed: an absolute host path becomes Windows form; anything else stays.
std::u16string TypedPathToWindows(std::u16string_view typed);

// Drives (GetLogicalDriveStrings): the drives the map names whose folder exists, as "C:\",
// in letter order.
std::vector<std::u16string> GetLogicalDrives();

// GetDriveType values that this build can return.
enum DriveType : uint32_t { kDriveNoRootDir = 1, kDriveFixed = 3 };
// Type of the drive named by the first two characters of path ("C:"): every mapped drive
// whose folder exists is fixed; anything else has no root folder.
DriveType GetDriveType(std::u16string_view path);

// Bytes available to the caller (statvfs f_bavail x f_frsize) on the drive named by the
// first two characters of path; false when the drive is not mapped or the query fails.
bool GetDiskFreeBytes(std::u16string_view path, uint64_t& freeBytes);

// Host path of the settings file the drive map reads: "kxminiinstall.ini" in the folder of
// the running executable.
std::string SettingsFileHostPath();

}  // namespace platform
