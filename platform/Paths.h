// The drive map: paths stay in Windows form ("C:\Games\X") inside the program and are turned
// into host paths at every system call. A drive letter maps to a host folder; a path on no
// mapped drive is invalid. ".." never climbs above a drive root.
//
// The map comes from KX_DRIVES ("C=/a;D=/b") or, when that is unset, from the "Drives"
// section of the settings file; by default C: is $HOME and Z: is /.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace platform {

using DriveRoots = std::map<char16_t, std::string>;  // 'C' -> "/home/user"

// The map in force (loaded on first use).
DriveRoots GetDriveRoots();
// Replaces the map (tests, and the settings file's "Drives" section).
void SetDriveRoots(const DriveRoots& roots);
// Parses "C=/a;D=/b" into roots; entries without an absolute host folder are skipped.
DriveRoots ParseDriveRoots(std::string_view text);

// Windows form to host form. False for a path on no mapped drive or not absolute.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath);
// Host path to Windows form by the longest matching drive root. False if no root matches.
bool ToWindowsPath(std::string_view hostPath, std::u16string& windowsPath);
// A path a person typed: an absolute host path becomes Windows form; anything else stays.
std::u16string TypedPathToWindows(std::u16string_view typed);

}  // namespace platform
