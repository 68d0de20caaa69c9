#include "tools/kxget/DataFileCause.h"

#include <cerrno>
#include <cstring>

#include "platform/SafeFolder.h"

namespace {

// Whether a file can be made in folder; error says why not. The probe is a new file of its
// own, made and removed through the folder (a name someone else put there is not touched).
bool CanCreateIn(const std::filesystem::path& folder, int& error) {
    const platform::SafeFolder held = platform::SafeFolder::Open(folder.string(), error);
    const char* probe = ".kxget-write-probe";
    const platform::ScopedFileHandle file(held.valid()
                                              ? held.OpenFile(probe, platform::FileAccess::Write,
                                                              platform::FileCreation::CreateNew,
                                                              platform::Exposure::Private, error)
                                              : platform::kInvalidFileHandle);
    if (!file.valid()) {
        return error == EEXIST;  // something is at the probe's name: the folder takes files
    }
    held.Remove(probe, error);
    return true;
}

}  // namespace

std::string DescribeDataFileCause(const std::filesystem::path& target, int64_t size) {
    const std::filesystem::path folder = target.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return "the folder " + folder.string() + " does not exist";
    }
    int why = 0;
    if (!CanCreateIn(folder, why)) {
        if (why == EACCES || why == EPERM) {
            return "no permission to write in " + folder.string();
        }
        if (why == EROFS) {
            return "the folder " + folder.string() + " is on a read-only file system";
        }
    }
    std::filesystem::path dataFile = target;
    dataFile += ".nvdt";
    // Only the user's own regular file is written: what another user put at the name is left.
    for (const std::filesystem::path& file :
         {dataFile, std::filesystem::path(dataFile) += ".nvmt"}) {
        const platform::SafeFolder held = platform::SafeFolder::Open(folder.string(), why);
        platform::EntryFacts facts;
        if (held.valid() && held.Facts(file.filename().string(), facts, why) &&
            (!facts.regular || !facts.own)) {
            return file.string() + " is " +
                   (facts.link       ? "a symbolic link"
                    : !facts.regular ? "not a regular file"
                                     : "another user's file") +
                   ": it is not written (remove it, or choose another target)";
        }
    }
    // The data file is sized at the start: what it lacks of the full size is still needed.
    const uintmax_t have = std::filesystem::file_size(dataFile, error);
    const int64_t needed = size - (error ? 0 : static_cast<int64_t>(have));
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && needed > 0 && static_cast<int64_t>(space.available) < needed) {
        return "no space left in " + folder.string() + ": " + std::to_string(needed) +
               " bytes needed, " + std::to_string(space.available) + " free";
    }
    return {};
}
