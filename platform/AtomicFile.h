// Whole-file reads and crash-safe whole-file writes on host paths (the layer below the
// profile, registry and autostart stores). A write goes to a temporary file beside the
// target (same folder, so the rename stays on one file system), is flushed with fsync,
// renamed over the target and the folder is synced: after a crash the target holds either
// the old or the new content, never a mix. Both go through the target's folder (SafeFolder.h):
// no link is followed at the file's name, only a regular file is read (a pipe is refused, never
// waited on), and what is written gets its mode whatever the umask. Descriptors are opened with
// O_CLOEXEC.
#pragma once

#include <string>

#include "platform/File.h"

namespace platform {

// Reads the whole regular file. False (and errno-style code in *error when given) if it cannot
// be opened or read.
bool ReadHostFile(const std::string& hostPath, std::string& bytes, int* error = nullptr);

// Reads the whole file only when nobody but the user can have changed it
// (SafeFolder::OpenTrusted) and it holds at most maxBytes. False otherwise, with refusal saying
// why ("missing" for a file that is not there).
bool ReadTrustedHostFile(const std::string& hostPath, size_t maxBytes, std::string& bytes,
                         std::string& refusal);

// Replaces hostPath with bytes atomically. A new file gets the exposure's mode (0644 or 0600);
// an existing one keeps its permission bits less what the exposure does not grant (write for
// group and others; for Private anything for them). A link at hostPath is replaced, not
// followed. On failure the target is untouched, the
// temporary file is removed, and *error (when given) receives the errno value.
bool WriteHostFileAtomically(const std::string& hostPath, const std::string& bytes,
                             int* error = nullptr, Exposure exposure = Exposure::Shared);

// Creates hostPath and its missing parents (mode 0755, or 0700 for Private, whatever the
// umask). True when the folder exists afterwards.
bool MakeHostDirs(const std::string& hostPath, Exposure exposure = Exposure::Shared);

}  // namespace platform
