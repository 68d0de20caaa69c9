#include "app/Updater/InstallSpace.h"

#include <algorithm>

#include "app/Updater/Updater.h"
#include "platform/FileSystem.h"

namespace install_space {
namespace {

// The bytes the file takes on its disk; 0 when it is missing or not of the size asked for
// (any size when size is negative).
int64_t AllocatedBytes(std::u16string_view path, int64_t size) {
    platform::FileInfo info;
    uint32_t error = 0;
    if (!platform::GetFileInfo(path, info, error) || info.isDirectory ||
        (size >= 0 && info.size != size)) {
        return 0;
    }
    return info.allocated;
}

}  // namespace

uint64_t RequiredFreeSpace(int64_t packageSize, uint64_t staged) {
    if (packageSize <= 0) {
        return kMinimumFreeSpace;
    }
    const uint64_t size = static_cast<uint64_t>(packageSize);
    const uint64_t download = size - std::min(size, staged);
    return std::max(kMinimumFreeSpace, download + size + kMargin);
}

uint64_t RequiredFreeSpaceIn(std::u16string_view installDir, int64_t packageSize) {
    if (packageSize <= 0) {
        return kMinimumFreeSpace;
    }
    const std::u16string installer = DownloadedInstallerPath(installDir);
    // The engine's data file while the download is unfinished (CDownloadTask::GetDataPath), or
    // the installer once it is complete; an installer of another size is replaced only at the
    // end, so its space is still taken meanwhile.
    const int64_t staged =
        AllocatedBytes(installer + u".nvdt", -1) + AllocatedBytes(installer, packageSize);
    return RequiredFreeSpace(packageSize, static_cast<uint64_t>(staged));
}

}  // namespace install_space
