#include "platform/Process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "platform/CurrentProcess.h"
#include "platform/Paths.h"
#include "platform/WindowsCommandLine.h"

extern char** environ;

namespace platform {
namespace {

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

// The same rule as NormalizePath of the file helpers: "/" becomes "\", runs of backslashes become
// one, one trailing backslash goes.
std::u16string NormalizeWindowsPath(std::u16string_view path) {
    std::u16string out;
    for (char16_t c : path) {
        if (c == u'/') {
            c = u'\\';
        }
        // out.back() is already converted, so mixed runs collapse as well: "C:/App\/bin/" becomes
        // "C:\App\bin".
        if (c == u'\\' && !out.empty() && out.back() == u'\\') {
            continue;
        }
        out.push_back(c);
    }
    if (!out.empty() && out.back() == u'\\') {
        out.pop_back();
    }
    return out;
}

// Host form of the program to run; search says whether PATH is to be searched.
bool ProgramToHost(std::u16string_view program, std::string& host, bool& search) {
    search = false;
    if (program.empty()) {
        return false;
    }
    if (program.size() >= 2 && program[1] == u':') {
        return ToHostPath(program, host);
    }
    if (program[0] == u'/') {
        host = WideToUtf8(program);  // already a host path
        return true;
    }
    host = WideToUtf8(program);
    // Only a name without a slash is left to the PATH search; "tools\run.exe" becomes the relative
    // host path "tools/run.exe".
    if (program.find_first_of(u"\\/") == std::u16string_view::npos) {
        search = true;
    } else {
        for (char& c : host) {
            if (c == '\\') {
                c = '/';
            }
        }
    }
    return true;
}

// The thread blocks in waitpid until the child ends, which keeps it from staying a zombie. Once
// the status is collected here, nobody else can read the exit code.
void Reap(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// State letter of /proc/<pid>/stat, 0 when the process does not exist.
char ProcessState(uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) {
        return 0;
    }
    // The program name stands in parentheses and may itself hold blanks or ")". Searching from the
    // right finds its real end: in "42 (a) b) S 1" the last ")" is followed by a blank and then
    // the state S.
    size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 >= text.size()) {
        return 0;
    }
    return text[paren + 2];
}

bool ReadExe(uint32_t pid, std::string& exe) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    // readlink adds no terminating zero, so n is the only length there is.
    ssize_t n = readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        return false;
    }
    exe.assign(buffer, static_cast<size_t>(n));
    // Linux appends this once the file is unlinked, for example when a running program was
    // replaced. Left in place, it would make the comparison by file name miss the process.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
        exe.resize(exe.size() - deleted.size());
    }
    return true;
}

// A child started from an open file finds its program at this descriptor.
constexpr int kProgramFd = 3;
// The path is opened in the child after Spawn's descriptor actions, so "self" is the child and 3
// is the copied file.
constexpr char kProgramPath[] = "/proc/self/fd/3";

// posix_spawn (posix_spawnp with search) with what every child gets: stdin, stdout and stderr
// and no other descriptor except programFd, when not negative, as kProgramFd; the default
// signal dispositions and an empty signal mask.
int Spawn(const std::string& program, bool search, std::vector<std::string>& hostArgs,
          int programFd, ProcessIds* ids) {
    // argv points into the strings of hostArgs, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (auto& arg : hostArgs) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (programFd >= 0) {
        // The child runs the actions in this order. The copy must come first, since closing from 4
        // upwards may close programFd itself; the copy is not close-on-exec and so survives into
        // the program.
        posix_spawn_file_actions_adddup2(&actions, programFd, kProgramFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, kProgramFd + 1);
    } else {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals pass on to a new program, so both are reset. The two sets take
    // effect only through the flags set below.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                    : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return rc;
    }
    if (ids) {
        ids->processId = static_cast<uint32_t>(pid);
        ids->threadId = static_cast<uint32_t>(pid);
    } else {
        Reap(pid);
    }
    return 0;
}

}  // namespace

int StartProcess(std::u16string_view application, std::u16string_view commandLine,
                 ProcessIds* ids) {
    std::vector<std::u16string> args = SplitWindowsCommandLine(commandLine);
    std::u16string program(application);
    if (program.empty()) {
        if (args.empty()) {
            return ENOENT;
        }
        program = args[0];
    }
    if (args.empty()) {
        args.push_back(program);
    }
    std::string hostProgram;
    bool search = false;
    if (!ProgramToHost(program, hostProgram, search)) {
        return ENOENT;
    }
    std::vector<std::string> hostArgs = WindowsArgvToHost(args);
    // Without an application, argv[0] gets the same host form as the program that is run. With
    // one, argv[0] stays what the command line says, even if it names something else.
    if (application.empty()) {
        hostArgs[0] = hostProgram;
    }
    return Spawn(hostProgram, search, hostArgs, -1, ids);
}

int StartProcessFromFile(FileHandle file, std::u16string_view commandLine, ProcessIds* ids) {
    std::vector<std::string> hostArgs = WindowsArgvToHost(SplitWindowsCommandLine(commandLine));
    if (hostArgs.empty()) {
        hostArgs.emplace_back(kProgramPath);
    }
    // dup2 onto itself would leave the descriptor close-on-exec: move it out of the way.
    const int moved = file == kProgramFd ? fcntl(file, F_DUPFD_CLOEXEC, kProgramFd + 1) : -1;
    if (file == kProgramFd && moved < 0) {
        return errno;
    }
    const int rc = Spawn(kProgramPath, false, hostArgs, moved >= 0 ? moved : file, ids);
    // The child has its own copy by now, so the temporary one is closed whether or not the start
    // worked.
    if (moved >= 0) {
        close(moved);
    }
    return rc;
}

// A child is collected by waitpid, which blocks for a negative timeout and is otherwise polled
// between short sleeps. Other processes are polled in either case. A timeout of 0 looks once and
// does not sleep.
WaitResult WaitForProcess(uint32_t pid, int timeoutMs, int* exitCode) {
    // waitpid with 0 would wait for any child in the caller's process group and could take the
    // status of another one.
    if (pid == 0) {
        return WaitResult::Failed;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto sleepStep = std::chrono::milliseconds(1);
    bool seenAlive = false;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == static_cast<pid_t>(pid)) {
            if (exitCode) {
                *exitCode = ExitCodeOf(status);
            }
            return WaitResult::Exited;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            if (errno != ECHILD) {
                return WaitResult::Failed;
            }
            // Not our child: watch it through /proc.
            char state = ProcessState(pid);
            // Gone at the first look fails, as the pid was never seen; gone at a later look means
            // it ended during the wait. A zombie at the first look already counts as Exited.
            if (state == 0 && !seenAlive) {
                return WaitResult::Failed;
            }
            seenAlive = true;
            if (state == 0 || state == 'Z' || state == 'X') {
                if (exitCode) {
                    *exitCode = 0;
                }
                return WaitResult::Exited;
            }
        }
        seenAlive = true;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
            return WaitResult::TimedOut;
        }
        std::this_thread::sleep_for(sleepStep);
        // The pauses run 1, 2, 4, 8, 16, 32 ms and then stay at 32, because 16 is still below 20
        // and doubles once more. A timed wait can overrun its deadline by about one pause.
        if (sleepStep < std::chrono::milliseconds(20)) {
            sleepStep *= 2;
        }
    }
}

// From here on the reaper may take the exit status at any moment, so a later WaitForProcess cannot
// count on getting it.
void ReleaseChildProcess(uint32_t pid) {
    if (pid != 0) {
        Reap(static_cast<pid_t>(pid));
    }
}

bool IsProcessRunning(uint32_t pid) {
    char state = ProcessState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

bool TerminateProcess(uint32_t pid, int* error) {
    // kill with pid 0 would signal the caller's whole process group, this process included, so 0
    // is answered as ESRCH.
    if (pid == 0 || kill(static_cast<pid_t>(pid), SIGKILL) != 0) {
        if (error) {
            *error = pid == 0 ? ESRCH : errno;
        }
        return false;
    }
    return true;
}

std::vector<ProcessEntry> ListProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* dir = opendir("/proc");
    if (!dir) {
        return entries;
    }
    while (dirent* item = readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(item->d_name, &end, 10);
        // Process folders are the entries whose whole name is a number; "self" parses as 0 and is
        // skipped.
        if (pid == 0 || !end || *end != '\0') {
            continue;
        }
        ProcessEntry entry;
        entry.pid = static_cast<uint32_t>(pid);
        if (!ReadExe(entry.pid, entry.hostExe)) {
            continue;
        }
        // The result is not checked: a process outside the drive map stays in the list, and
        // KillProcessesByName can still match it by its host path.
        ToWindowsPath(entry.hostExe, entry.windowsExe);
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    // readdir promises no order. Sorting also makes FindProcessInFolder return the lowest matching
    // pid.
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

uint32_t FindProcessInFolder(std::u16string_view folder) {
    // The added backslash ends the match at a folder boundary: "C:\App" finds "C:\App\run.exe" but
    // not "C:\Application\run.exe".
    std::u16string prefix = NormalizeWindowsPath(folder) + u"\\";
    uint32_t self = GetCurrentProcessId();
    for (const auto& entry : ListProcesses()) {
        if (entry.pid != self && !entry.windowsExe.empty() &&
            StartsWithNoCase(entry.windowsExe, prefix)) {
            return entry.pid;
        }
    }
    return 0;
}

KillResult KillProcessesByName(std::u16string_view exeName) {
    KillResult result;
    uint32_t self = GetCurrentProcessId();
    for (const auto& entry : ListProcesses()) {
        size_t slash = entry.hostExe.rfind('/');
        std::u16string name = Utf8ToWide(
            slash == std::string::npos ? entry.hostExe : entry.hostExe.substr(slash + 1));
        if (entry.pid == self || !EqualsNoCase(name, exeName)) {
            continue;
        }
        ++result.matched;
        // A process that is gone since the list was made gives ESRCH and is counted in failed too.
        if (!TerminateProcess(entry.pid)) {
            result.failed.push_back(entry.pid);
        }
    }
    return result;
}

bool EnableDebugPrivilege() {
    return true;
}

}  // namespace platform
