/*
 * Starts Xvfb as a child process, learns its display number through a pipe and stops it on
 * destruction. Start blocks until the number arrives, and Name is usable only after it has
 * succeeded.
 */
#include "tests/gtk/XvfbDisplay.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace {

// Limits each wait for a byte, not the whole start.
constexpr int kStartTimeoutMs = 30000;

}  // namespace

XvfbDisplay::~XvfbDisplay() {
    // The check matters: kill with a pid of -1 would signal every process this user may signal.
    // waitpid then reaps the child.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string XvfbDisplay::FindXvfb() {
    char* path = g_find_program_in_path("Xvfb");
    std::string found = path ? path : "";
    g_free(path);
    return found;
}

bool XvfbDisplay::Start(const std::string& xvfb, int width, int height, std::string& error) {
    // Xvfb writes the display number it chose to the pipe once it accepts connections.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        error = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    // Its start-up chatter (missing keyboard rules and the like) says nothing about a test.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {xvfb,        "-displayfd", std::to_string(pipeFds[1]),
                                     "-screen",   "0",          screen,
                                     "-nolisten", "tcp",        "-noreset"};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&m_pid, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, an Xvfb that dies early ends the read at once instead of
    // after the full timeout.
    close(pipeFds[1]);
    if (spawned != 0) {
        m_pid = -1;
        close(pipeFds[0]);
        error = "cannot start " + xvfb;
        return false;
    }
    std::string number;
    pollfd ready{pipeFds[0], POLLIN, 0};
    char c = 0;
    // Stops at the newline, end of file or timeout: "99" and a newline become ":99".
    while (poll(&ready, 1, kStartTimeoutMs) == 1 && read(pipeFds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipeFds[0]);
    if (number.empty()) {
        error = "Xvfb did not report a display";
        return false;
    }
    m_name = ":" + number;
    return true;
}
