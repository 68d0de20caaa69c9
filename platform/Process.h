// Processes: start (posix_spawn, no shell), wait, search and termination through /proc.
// Paths are in Windows form (drive map); process ids are the kernel's pids.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"

namespace platform {

struct ProcessIds {
    uint32_t processId = 0;
    uint32_t threadId = 0;  // the main thread's id, which on Linux equals the process id
};

// Starts a program like CreateProcess(application, commandLine) with default settings:
// - commandLine is split by the Windows rules (WindowsCommandLine.h) into argv; argv[0] and
//   path arguments are turned into host form. When application is empty the program is
//   argv[0]; when commandLine is empty argv is just the application.
// - A program given as an absolute Windows path must be on a mapped drive; a bare name
//   without any slash is looked up in PATH (as CreateProcess searches the path).
// - No shell. The child gets stdin/stdout/stderr and no other descriptor, the default signal
//   dispositions and an empty signal mask (the caller may have blocked termination signals),
//   and the caller's environment.
// Returns 0 on success, else the errno value (ENOENT for a program that does not exist or
// is on no mapped drive).
// With ids the caller owns the child: it must call WaitForProcess until it reports Exited,
// or ReleaseChildProcess, else the finished child stays a zombie until this process ends.
// Without ids the child is reaped by a background thread.
int StartProcess(std::u16string_view application, std::u16string_view commandLine, ProcessIds* ids);

// Starts the program open as file (opened for reading), with the settings of StartProcess:
// what runs is the content of that open file, whatever its path names by now. argv is
// commandLine split and turned into host form as above; argv[0] is not looked at to find the
// program. The child gets the program as descriptor 3, read-only and open (the interpreter
// of a "#!" script reads the script through /proc/self/fd/3), besides stdin/stdout/stderr.
// file stays the caller's to close; the child holds its own copy. Returns 0 or the errno
// value; ids as for StartProcess.
int StartProcessFromFile(FileHandle file, std::u16string_view commandLine, ProcessIds* ids);

enum class WaitResult { Exited, TimedOut, Failed };
// Waits up to timeoutMs (negative: no limit) for the process to end. For a child of this
// process *exitCode receives its exit status (128 + signal number when a signal ended it)
// and the child is reaped. For any other process the end is seen through /proc (a zombie
// counts as ended) and *exitCode is 0. Failed: no such process, or an unrelated child.
WaitResult WaitForProcess(uint32_t pid, int timeoutMs, int* exitCode = nullptr);
// Hands a child started with ids to the background reaper.
void ReleaseChildProcess(uint32_t pid);

// True while the process exists and is not a zombie.
bool IsProcessRunning(uint32_t pid);
// TerminateProcess: SIGKILL. False with *error = errno (EPERM when it may not be signalled,
// ESRCH when it is gone): what "OpenProcess" failing means here.
bool TerminateProcess(uint32_t pid, int* error = nullptr);

struct ProcessEntry {
    uint32_t pid = 0;
    std::string hostExe;        // readlink of /proc/<pid>/exe without " (deleted)"
    std::u16string windowsExe;  // hostExe in Windows form, empty when on no mapped drive
};
// The processes whose executable can be read (other users' processes usually cannot), in
// pid order.
std::vector<ProcessEntry> ListProcesses();

// The first other process whose executable, in Windows form, starts with folder (normalised
// as NormalizePath of the file helpers, plus a backslash), compared without regard to case; 0 when
// none.
uint32_t FindProcessInFolder(std::u16string_view folder);

struct KillResult {
    int matched = 0;               // processes whose executable name matched
    std::vector<uint32_t> failed;  // of those, the ones that could not be terminated
};
// Terminates every process (except this one) whose executable file name equals exeName
// without regard to case. The name is the last component of /proc/<pid>/exe.
KillResult KillProcessesByName(std::u16string_view exeName);

// SeDebugPrivilege has no counterpart: succeeds without doing anything.
bool EnableDebugPrivilege();

}  // namespace platform
