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

}  // namespace platform
