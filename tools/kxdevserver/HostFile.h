// Reading a whole file of the host (a package, a script, the demo's files).
#pragma once

#include <string>

// False when the file cannot be opened or read.
bool ReadHostFile(const std::string& path, std::string& bytes);
