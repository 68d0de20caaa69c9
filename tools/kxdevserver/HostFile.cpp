/*
 * Reads files and their timestamps; failure is a bare false, so callers word the message.
 */
#include "tools/kxdevserver/HostFile.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

bool ReadHostFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Reaching the end does not set badbit, so an empty file succeeds.
    return !in.bad();
}

bool HostFileModified(const std::string& path, int64_t& secondsSinceEpoch) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    secondsSinceEpoch = info.st_mtime;
    return true;
}
