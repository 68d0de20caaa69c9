// System helpers that face the operating system: special folders, disk free
// space, the per-user Run value, the system's name and version, MAC and local address, and
// process start, search and termination. They wrap platform/ (see the headers there for what
// stands in for each Windows facility); paths are in Windows form.
//
// Not here: GetExeDir (FileUtils.h), the URL and text helpers (their own files),
// and BrowseForFolder, which belongs to the GTK backend of ui/.
//
// Any thread may call these. None throws; failures are an empty text, 0 or false as stated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Process.h"
#include "platform/SpecialFolders.h"

// CSIDL values for GetSpecialFolder (the Windows numbers).
constexpr int CSIDL_PERSONAL = platform::kCsidlPersonal;
constexpr int CSIDL_APPDATA = platform::kCsidlAppData;
constexpr int CSIDL_LOCAL_APPDATA = platform::kCsidlLocalAppData;
constexpr int CSIDL_COMMON_APPDATA = platform::kCsidlCommonAppData;
constexpr int CSIDL_COMMON_DOCUMENTS = platform::kCsidlCommonDocuments;
constexpr int CSIDL_DESKTOPDIRECTORY = platform::kCsidlDesktopDirectory;

// What RunProgram reports about the started process: only the ids (the handles of the
// Windows call are closed before it returns). threadId equals processId on Linux.
using ProcessInfo = platform::ProcessIds;

// The path of a special folder in Windows form (created when missing); empty on failure.
// COMMON_APPDATA is $XDG_DATA_HOME (default ~/.local/share), COMMON_DOCUMENTS is
// $XDG_DOCUMENTS_DIR (default ~/Documents); see platform/SpecialFolders.h for the rest.
std::u16string GetSpecialFolder(int csidl);

// Bytes available to the caller on the drive named by the first two characters of path
// ("C:"); 0 when the query fails or the drive is not mapped.
uint64_t GetDiskFreeSpace(std::u16string_view path);

// Per-user Run value (an XDG autostart entry, platform/Autostart.h): writes value (a Windows
// command line) under name. False when the entry cannot be written.
bool SetRunValue(std::u16string_view value, std::u16string_view name);
// The program path of the Run value name: trimmed, cut before its last space when it has
// one, and stripped of leading and trailing double quotes. Empty when the value is missing or
// longer than the 512-byte buffer of the Windows call (255 characters).
std::u16string GetRunValue(std::u16string_view name);

// See platform/SystemInfo.h for what these mean on Linux.
std::u16string GetOSName();
int32_t GetOSMajorVersion();  // 6 when unknown
int32_t GetOSMinorVersion();  // 6 when unknown
bool IsServerOS();

// 12 lower-case hex digits of the first qualifying adapter; empty when none. Cached after the
// first call (an empty result too).
std::u16string GetMacAddress();
// The first IPv4 address of the host name, dotted (narrow); empty on failure.
std::string GetLocalIp();

// Starts application with commandLine (Windows rules, no shell, no inherited descriptors
// beyond stdio). Returns 0 on success, else the errno value. With info the caller receives
// the ids and must either WaitForProgram until it returns true or call ReleaseProgram;
// without info the child is reaped in the background.
uint32_t RunProgram(std::u16string_view application, std::u16string_view commandLine,
                    ProcessInfo* info = nullptr);
// The same for the program open as file (platform::StartProcessFromFile): what runs is the
// open file, not what its path names now; argv[0] is the command line's first argument.
uint32_t RunProgramFromFile(platform::FileHandle file, std::u16string_view commandLine,
                            ProcessInfo* info = nullptr);
// Starts the program at application only when it is the user's own regular file that no one
// else may write (platform::OpenOwnRegularFile), and from the descriptor that was checked
// (RunProgramFromFile), so nothing put at the path after the check runs. EACCES (refusal logged
// with the Windows error) or ENOENT when it is refused; otherwise as RunProgramFromFile.
uint32_t RunOwnProgram(std::u16string_view application, std::u16string_view commandLine,
                       ProcessInfo* info = nullptr);
// Linux additions for the callers of RunProgram and FindProcessInFolder (what
// WaitForSingleObject, GetExitCodeProcess and TerminateProcess did on a process handle):
// waits up to timeoutMs (negative: no limit); true when the process has ended, with the exit
// code of a child of this process in *exitCode (0 for other processes).
bool WaitForProgram(uint32_t processId, int timeoutMs, int* exitCode = nullptr);
void ReleaseProgram(uint32_t processId);
// False when the process cannot be signalled (gone, or not ours to end).
bool TerminateProgram(uint32_t processId);

// Id of the first other process whose executable lies in path (case-insensitive prefix of
// the normalised path plus "\"); 0 when none.
uint32_t FindProcessInFolder(std::u16string_view path);
// Ends every other process whose executable name equals exeName without regard to case;
// each that cannot be ended is logged "OpenProcess Error!" at LOG_ERROR. Returns the number
// of matching processes.
int32_t KillProcessesByName(std::u16string_view exeName);
// No-op that succeeds (no debug privilege on Linux).
bool EnableDebugPrivilege();
