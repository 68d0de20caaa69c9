// Reading a whole file of the host (a package, a script, the demo's files).
#pragma once

#include <cstdint>
#include <string>

// False when the file cannot be opened or read.
bool ReadHostFile(const std::string& path, std::string& bytes);

// The file's last modification in seconds since the epoch; false when it cannot be read.
bool HostFileModified(const std::string& path, int64_t& secondsSinceEpoch);
