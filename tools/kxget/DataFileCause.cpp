/*
 * Looks at the target's folder in a fixed order: existence, then permission by creating a probe
 * file, then free space, and returns text for the first cause that holds. The order matters, since
 * the later checks mean little for a folder that is missing.
 */
#include "tools/kxget/DataFileCause.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// Whether a file can be made in folder; errno says why not.
bool CanCreateIn(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / ".kxget-write-probe";
    errno = 0;
    std::ofstream file(probe, std::ios::binary | std::ios::app);
    if (!file) {
        return false;
    }
    file.close();
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return true;
}

}  // namespace

std::string DescribeDataFileCause(const std::filesystem::path& target, int64_t size) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return "the folder " + folder.string() + " does not exist";
    }
    if (!CanCreateIn(folder)) {
        // Saved at once, because building the message strings below may change errno. Other
        // values, such as ENOSPC, fall through to the space check.
        const int why = errno;
        if (why == EACCES || why == EPERM) {
            return "no permission to write in " + folder.string();
        }
        if (why == EROFS) {
            return "the folder " + folder.string() + " is on a read-only file system";
        }
    }
    std::filesystem::path dataFile = target;
    dataFile += ".nvdt";
    // The data file is sized at the start: what it lacks of the full size is still needed.
    const uintmax_t have = std::filesystem::file_size(dataFile, error);
    // With size 1000 and a 400-byte data file 600 are needed; if file_size fails, as for a file
    // not yet made, all 1000 are.
    const int64_t needed = size - (error ? 0 : static_cast<int64_t>(have));
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && needed > 0 && static_cast<int64_t>(space.available) < needed) {
        return "no space left in " + folder.string() + ": " + std::to_string(needed) +
               " bytes needed, " + std::to_string(space.available) + " free";
    }
    return {};
}
