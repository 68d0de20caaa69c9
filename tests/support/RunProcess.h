// Runs programs for tests: wait for one and collect what it printed, or keep one running
// in the background and signal it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessOutput {
    int exitCode = -1;  // exit status; -1 when it ended by a signal or was killed at the time-out
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments and extra environment entries ("NAME=value") and waits at
// most timeoutMs; a program still running then is killed.
ProcessOutput RunAndCapture(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv = {}, int timeoutMs = 30000);

// A program left running; killed with SIGKILL if still running when the object goes.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extraEnv = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void Signal(int signal);
    // Exit status, -1 for a signal, -2 when still running after timeoutMs.
    int Wait(int timeoutMs);

private:
    pid_t m_pid = -1;
};

// Path of a program built in this build tree, e.g. BuiltProgram("tools/kxelog").
std::string BuiltProgram(const std::string& relative);
