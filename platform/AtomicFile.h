// Whole-file reads and crash-safe whole-file writes on host paths (the layer below the
// profile, registry and autostart stores). A write goes to a temporary file beside the
// target (same folder, so the rename stays on one file system), is flushed with fsync,
// renamed over the target and the folder is synced: after a crash the target holds either
// the old or the new content, never a mix. Descriptors are opened with O_CLOEXEC.
#pragma once

#include <string>

namespace platform {

// Reads the whole file. False (and errno-style code in *error when given) if it cannot be
// opened or read.
bool ReadHostFile(const std::string& hostPath, std::string& bytes, int* error = nullptr);

// Replaces hostPath with bytes atomically. An existing file keeps its permission bits; a new
// one gets 0644 less the umask. On failure the target is untouched, the temporary file is
// removed, and *error (when given) receives the errno value.
bool WriteHostFileAtomically(const std::string& hostPath, const std::string& bytes,
                             int* error = nullptr);

// Creates hostPath and its missing parents (mode 0755 less the umask). True when the folder
// exists afterwards.
bool MakeHostDirs(const std::string& hostPath);

}  // namespace platform
