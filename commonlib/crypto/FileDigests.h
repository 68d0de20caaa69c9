// MD5 and SHA-256 of one open file in one pass, so that both digests cover the same bytes:
// those of the open file, whatever its path names meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"

struct FileDigests {
    std::string md5;     // 32 lower-case hexadecimal characters
    std::string sha256;  // 64 lower-case hexadecimal characters
};

// Reads file from its current position to its end and digests every byte read, reporting the
// shared MD5 file progress after each block (MD5::SetFileTotal). False with a Windows error
// code (File.h) when a read fails, and with kErrorGenFailure when SHA-256 fails.
bool DigestOpenFile(platform::FileHandle file, FileDigests& digests, uint32_t& error);
