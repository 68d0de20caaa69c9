// Identity of the running process and thread, and where its executable lives.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

uint32_t GetCurrentProcessId();
// The kernel's id of the calling thread (what tools such as ps and gdb show).
uint32_t GetCurrentThreadId();
// Host path of the running executable, empty if it cannot be read.
std::string GetExecutableHostPath();
// Adds group and others' write to the process's umask (it is process-wide: call it before any
// thread starts). What the programs it starts make (the platform installer, the launcher) is
// then writable by no one else whatever the user's umask; its own files have explicit modes.
void KeepOthersFromWriting();

}  // namespace platform
