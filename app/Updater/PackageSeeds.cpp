/*
 * Finds older packages on this machine that a download can reuse, maintains the kept one, and
 * judges the chunk map that goes with them. KeepPackage fills a part file in the cache folder and
 * renames it to the name that FindPackageSeeds looks up and DropKeptPackage removes, so the folder
 * on disk is the only state these functions share. For the map, ChunkMapUrl decides whether there
 * is one to request, and CheckChunkMapFile then tests the body received.
 */
#include "app/Updater/PackageSeeds.h"

#include <optional>

#include "app/Updater/AtHand.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "platform/File.h"
#include "platform/OwnFolders.h"
#include "platform/Paths.h"
#include "platform/SafeFolder.h"
#include "platform/SpecialFolders.h"

namespace {

// A name of its own keeps a half-written copy from being found as a seed.
constexpr char kKeptPartName[] = "kept-package.part";
constexpr size_t kCopyBytes = 4 << 20;

std::string CacheFolderHostPath() {
    return platform::XdgCacheHome() + "/" + platform::kOwnFolderName;
}

// A refusal is logged here, but the folder is still returned, so callers must test valid() before
// they use it.
platform::SafeFolder OpenCacheFolder() {
    std::string refusal;
    platform::SafeFolder folder = platform::OpenPrivateFolder(CacheFolderHostPath(), refusal);
    if (!folder.valid()) {
        LOG(LOG_ERROR, u"cache folder %s not used: %s", Utf8ToWide(CacheFolderHostPath()),
            Utf8ToWide(refusal));
    }
    return folder;
}

// Copies from into the open file to; false on a read or write error.
bool CopyInto(platform::FileHandle from, platform::FileHandle to) {
    std::string buffer(kCopyBytes, '\0');
    for (;;) {
        size_t got = 0;
        size_t written = 0;
        uint32_t error = 0;
        if (!platform::ReadFile(from, buffer.data(), buffer.size(), got, error)) {
            return false;
        }
        // Zero bytes read means the end of the file. The flush comes before KeepPackage renames
        // the copy, and its result decides whether the copy counts as complete.
        if (got == 0) {
            return platform::FlushFileData(to, error);
        }
        if (!platform::WriteFile(to, buffer.data(), got, written, error) || written != got) {
            return false;
        }
    }
}

}  // namespace

// Only builds and converts the path; whether a file is there is for the caller to test, as
// FindPackageSeeds does by its size.
std::u16string KeptPackagePath() {
    std::u16string path;
    return platform::ToWindowsPath(CacheFolderHostPath() + "/" + kKeptPackageName, path)
               ? path
               : std::u16string();
}

std::vector<std::u16string> FindPackageSeeds(const std::u16string& exeDir,
                                             const PackageDescription& package) {
    std::vector<std::u16string> seeds;
    const std::u16string kept = KeptPackagePath();
    if (!kept.empty() && GetTrustedFileSize(kept) > 0) {
        seeds.push_back(kept);
    }
    // At most one file from beside the program is added. For a package of 1000 bytes, a file of
    // 1000 is passed over and one of 900 is taken, which ends the search.
    for (const std::u16string& name : PackageNamesAtHand(package)) {
        const std::u16string path = exeDir + u"\\" + name;
        const int64_t size = GetTrustedFileSize(path);
        // One of the package's size is the package itself or nothing (AtHand.h).
        if (size > 0 && size != package.size) {
            seeds.push_back(path);
            break;
        }
    }
    return seeds;
}

bool KeepPackage(const std::u16string& package) {
    platform::SafeFolder folder = OpenCacheFolder();
    uint32_t openError = 0;
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Read;
    options.share = platform::FileShare::ReadWrite;
    const platform::ScopedFileHandle from(platform::OpenFile(package, options, openError));
    if (!folder.valid() || !from.valid()) {
        LOG(LOG_ERROR, u"the package %s is not kept (error %u)", package, openError);
        return false;
    }
    int error = 0;
    bool copied = false;
    {
        // CreateAlways starts the part file afresh, whatever an interrupted copy left in it. The
        // inner scope closes the handle before the rename below.
        const platform::ScopedFileHandle to(folder.OpenFile(
            kKeptPartName, platform::FileAccess::Write, platform::FileCreation::CreateAlways,
            platform::Exposure::Private, error));
        copied = to.valid() && CopyInto(from.get(), to.get());
    }
    // The former kept package stays in place until this rename, so a failed copy does not cost it.
    // The error is logged before Remove, which reuses the variable; CopyInto passes no code of its
    // own out.
    if (!copied || !folder.Rename(kKeptPartName, kKeptPackageName, error)) {
        LOG(LOG_ERROR, u"the package %s is not kept: error %d", package, error);
        folder.Remove(kKeptPartName, error);
        return false;
    }
    folder.Sync();
    LOG(LOG_INFO, u"the package is kept for the next update: %s", KeptPackagePath());
    return true;
}

// False also covers a folder that cannot be opened and a removal that fails, not just a missing
// file.
bool DropKeptPackage() {
    platform::SafeFolder folder = OpenCacheFolder();
    int error = 0;
    if (!folder.valid() || !folder.Remove(kKeptPackageName, error)) {
        return false;
    }
    LOG(LOG_INFO, u"the kept package is removed");
    return true;
}

// Without a well-formed SHA-256 the map is not requested at all, since CheckChunkMapFile would
// have nothing to compare its head with.
std::u16string ChunkMapUrl(const PackageDescription& package) {
    if (package.chunkMap.empty() || !IsSha256Hex(WideToUtf8(package.chunkMapSha256))) {
        return {};
    }
    return ResolveUrl(package.url, package.chunkMap);
}

std::string CheckChunkMapFile(const std::string& body, const PackageDescription& package,
                              std::optional<ChunkList>& accepted) {
    // Cleared first, so that a refusal cannot leave the map of an earlier call behind.
    accepted.reset();
    std::string error;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(body, error);
    if (!layout) {
        return "chunk map refused: " + error;
    }
    // The header gives the head's length, and only those bytes are hashed. Both digests are
    // lowercased, so the script may spell its own in either case.
    const std::string head = body.substr(0, layout->headBytes);
    if (ToLowerWide(Utf8ToWide(Sha256Hex(head))) != ToLowerWide(package.chunkMapSha256)) {
        return "chunk map refused: its head is not the one the script names (ChunkMapSha256)";
    }
    if (layout->fileSize != package.size) {
        return "chunk map refused: for a file of " + std::to_string(layout->fileSize) +
               " bytes, the package has " + std::to_string(package.size);
    }
    // The full parse waits until the head's hash and the file size have matched.
    accepted = ParseChunkMap(body, error);
    if (!accepted) {
        return "chunk map refused: " + error;
    }
    return {};
}
