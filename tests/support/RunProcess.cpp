/*
 * Starts programs with posix_spawn and polls for their end. RunAndCapture sends both output
 * streams to temporary files and reads them once the child has ended, so a child that prints a lot
 * cannot block on a full pipe. BackgroundProcess leaves the streams inherited and holds the pid
 * until Wait has collected the exit status or the destructor kills the child.
 */
#include "tests/support/RunProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives the child's pid, or -1 when it could not be started. argv must not be empty, and argv[0]
// must be a path, since posix_spawn does not search PATH. A negative descriptor leaves that stream
// inherited.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    }
    if (errFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are taken only once envStrings is complete: a later insertion could move the
    // strings.
    std::vector<char*> env;
    for (auto& e : envStrings) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Exit status, -1 for a signal, -2 still running after timeoutMs.
int WaitFor(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The child is asked before the clock, so one that ended right at the limit still gives
        // its status, and a limit of 0 is a single check.
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return done < 0 ? -1 : -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

ProcessOutput RunAndCapture(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv, int timeoutMs) {
    ProcessOutput result;
    char outPath[] = "/tmp/kxout-XXXXXX";
    char errPath[] = "/tmp/kxerr-XXXXXX";
    int outFd = mkstemp(outPath);
    int errFd = mkstemp(errPath);
    pid_t pid = Spawn(argv, extraEnv, outFd, errFd);
    if (pid > 0) {
        result.exitCode = WaitFor(pid, timeoutMs);
        // Killed, then reaped by a blocking wait so that no zombie stays; what it printed until
        // then is still read below.
        if (result.exitCode == -2) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            result.exitCode = -1;
        }
    }
    close(outFd);
    close(errFd);
    result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    unlink(outPath);
    unlink(errPath);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv)
    : m_pid(Spawn(argv, extraEnv, -1, -1)) {}

BackgroundProcess::~BackgroundProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

void BackgroundProcess::Signal(int signal) {
    if (m_pid > 0) {
        kill(m_pid, signal);
    }
}

int BackgroundProcess::Wait(int timeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    int code = WaitFor(m_pid, timeoutMs);
    // The child is reaped or gone: forgetting the pid keeps Signal and the destructor from hitting
    // a later process with the same number.
    if (code != -2) {
        m_pid = -1;
    }
    return code;
}

std::string BuiltProgram(const std::string& relative) {
    // Without KX_BUILD_DIR the path starts at the current folder, as in "./tools/kxelog".
    const char* build = std::getenv("KX_BUILD_DIR");
    return std::string(build ? build : ".") + "/" + relative;
}
