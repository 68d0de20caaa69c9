// Path and file helpers. Paths are Windows-form wide strings (platform/Paths.h).
#pragma once

#include <string>

// Folder of the running executable in Windows form, without a trailing backslash.
std::u16string GetExeDir();
