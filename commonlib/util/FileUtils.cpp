#include "commonlib/util/FileUtils.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "platform/CurrentProcess.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"

namespace {

std::mutex g_exeDirMutex;
std::u16string g_exeDir;  // empty until a lookup succeeds

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The sleep after failed attempt i when another attempt follows (none after the last one:
// nothing would come of it).
void SleepBeforeRetry(int attempt, int retries) {
    // With retries at 2 the sleeps are 1 ms and 101 ms, and the third failure returns without one.
    if (retries != 0 && attempt < retries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 100 + 1));
    }
}

// An empty path becomes a single backslash; a trailing slash of either kind is kept as it is.
std::u16string WithTrailingSlash(std::u16string_view path) {
    std::u16string out(path);
    if (out.empty() || !IsSeparator(out.back())) {
        out += u'\\';
    }
    return out;
}

}  // namespace

std::u16string GetExeDir() {
    std::string exe;
    {
        // Held across the lookup as well, so threads asking for the first time do not fill the
        // cache twice.
        std::lock_guard<std::mutex> lock(g_exeDirMutex);
        if (!g_exeDir.empty()) {
            return g_exeDir;
        }
        exe = platform::GetExecutableHostPath();
        std::u16string path;
        if (!exe.empty() && platform::ToWindowsPath(exe, path)) {
            // "C:\Games\app.exe" gives "C:\Games", and "C:\app.exe" gives "C:".
            size_t slash = path.rfind(u'\\');
            g_exeDir = slash == std::u16string::npos ? path : path.substr(0, slash);
            return g_exeDir;
        }
    }
    // Logged outside the lock: nothing beside the program (settings, log folder) can be used.
    LOG(LOG_ERROR, u"the program's folder has no Windows form: %s", exe);
    return {};
}

void ClearExeDirCacheForTesting() {
    SetExeDirForTesting(u"");
}

void SetExeDirForTesting(std::u16string dir) {
    std::lock_guard<std::mutex> lock(g_exeDirMutex);
    g_exeDir = std::move(dir);
}

bool PathExists(std::u16string_view path) {
    return platform::PathExists(path);
}

bool IsAbsolutePath(std::u16string_view path) {
    if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') {
        return true;
    }
    // Only the letter and the colon are tested; what follows the colon does not matter here.
    if (path.size() >= 2 && path[1] == u':') {
        char16_t drive = path[0];
        return (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
    }
    return false;
}

std::u16string NormalizePath(std::u16string_view path) {
    std::u16string out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (IsSeparator(c)) {
            // The test looks at the output, where separators are already backslashes, so mixed
            // runs collapse too: "C:/Games/\X/" becomes "C:\Games\X". The two leading backslashes
            // of a network path also shrink to one.
            if (!out.empty() && out.back() == u'\\') {
                continue;
            }
            c = u'\\';
        }
        out += c;
    }
    if (!out.empty() && out.back() == u'\\') {
        out.pop_back();
    }
    return out;
}

std::u16string GetParentDir(std::u16string_view path) {
    // "C:\Games" gives "C:", and "C:" gives an empty text, which is what ends the climb in
    // IsDirWritable.
    std::u16string normal = NormalizePath(path);
    size_t slash = normal.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : normal.substr(0, slash);
}

std::u16string GetFileName(std::u16string_view path) {
    std::u16string normal = NormalizePath(path);
    size_t slash = normal.rfind(u'\\');
    return slash == std::u16string::npos ? normal : normal.substr(slash + 1);
}

bool CreateDirByKx(std::u16string_view path) {
    if (path.empty() || (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') ||
        !IsAbsolutePath(path)) {
        return false;
    }
    // A folder is tested when the separator behind it is reached, so the last one needs a
    // separator too. For "C:\A\B" the prefixes tested are "C:", "C:\A" and "C:\A\B".
    std::u16string full = WithTrailingSlash(path);
    std::u16string prefix;
    for (char16_t c : full) {
        if (IsSeparator(c)) {
            if (!platform::DirectoryExists(prefix)) {
                uint32_t error = 0;
                // A folder made by another thread in the meantime counts as made.
                if (!platform::CreateDirectory(prefix, error) &&
                    !platform::DirectoryExists(prefix)) {
                    LOG(LOG_ERROR, u"CreateDirByKx:%s GetLastError %u", full, error);
                    return false;
                }
            }
        }
        // Appended after the test, so the folder is checked and created without the separator that
        // ends its name.
        prefix += c;
    }
    return true;
}

bool DeleteDir(std::u16string_view dirWithSlash) {
    if (dirWithSlash == u"\\" || dirWithSlash == u"/") {
        return true;
    }
    std::u16string dir = WithTrailingSlash(dirWithSlash);
    if (!platform::PathExists(dir)) {
        return true;
    }
    std::vector<platform::DirEntry> entries;
    uint32_t error = 0;
    platform::ListDirectory(dir, entries, error);
    for (const auto& entry : entries) {
        std::u16string child = dir + entry.name;
        if (entry.info.isDirectory) {
            DeleteDir(child + u'\\');
        } else if (!platform::DeleteFile(child, error)) {
            // The attribute is cleared only after a failed delete, so an ordinary file costs one
            // call and a read-only one gets a second try.
            platform::SetReadOnly(child, false, error);
            platform::DeleteFile(child, error);
        }
    }
    // Failures on children are not passed up one by one. The result relies on the removal being
    // refused while something is still left in the folder.
    return platform::RemoveDirectory(dir, error);
}

bool WriteFileBytes(std::u16string_view path, std::string_view bytes) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Write;
    options.creation = platform::FileCreation::CreateAlways;
    uint32_t error = 0;
    const platform::ScopedFileHandle file(platform::OpenFile(path, options, error));
    size_t written = 0;
    return file.valid() &&
           platform::WriteFile(file.get(), bytes.data(), bytes.size(), written, error);
}

bool CreateEmptyFile(std::u16string_view path) {
    // The result is ignored on purpose: it is false for a relative or network path, whose folder
    // may well exist. Whether the file can be opened decides.
    CreateDirByKx(GetParentDir(path));
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Write;
    options.share = platform::FileShare::None;
    options.creation = platform::FileCreation::CreateAlways;
    uint32_t error = 0;
    platform::FileHandle file = platform::OpenFile(path, options, error);
    if (file == platform::kInvalidFileHandle) {
        return false;
    }
    platform::CloseFile(file, error);
    return true;
}

bool DeleteFileRetry(std::u16string_view path, int retries) {
    if (!platform::PathExists(path)) {
        return true;
    }
    // Retries of 0 means one attempt without a sleep; a negative value means no attempt and false.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        uint32_t error = 0;
        if (platform::DeleteFile(path, error)) {
            return true;
        }
        SleepBeforeRetry(attempt, retries);
    }
    return false;
}

bool MoveFileRetry(std::u16string_view from, std::u16string_view to, int retries,
                   uint32_t* lastError) {
    // Preset for the case where from is missing and the loop is not entered; otherwise MoveFile
    // reports through the same variable.
    uint32_t error = platform::kErrorFileNotFound;
    if (platform::PathExists(from)) {
        for (int attempt = 0; attempt <= retries; ++attempt) {
            if (platform::MoveFile(from, to, true, error)) {
                return true;
            }
            SleepBeforeRetry(attempt, retries);
        }
    }
    if (lastError) {
        *lastError = error;
    }
    return false;
}

int64_t GetFileSize(std::u16string_view path) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Read;
    // Sharing for read and write lets a file be measured while another handle has it open for
    // writing.
    options.share = platform::FileShare::ReadWrite;
    options.creation = platform::FileCreation::OpenExisting;
    uint32_t error = 0;
    platform::FileHandle file = platform::OpenFile(path, options, error);
    if (file != platform::kInvalidFileHandle) {
        int64_t size = 0;
        bool known = platform::GetFileSizeOfHandle(file, size, error);
        platform::CloseFile(file, error);
        if (known) {
            return size;
        }
    }
    // Reached when the file could not be opened or its handle gave no size; the path itself may
    // still be known.
    platform::FileInfo info;
    if (!platform::GetFileInfo(path, info, error)) {
        return -1;
    }
    return info.size;
}

bool GetFileMTime(std::u16string_view path, int64_t& seconds) {
    std::u16string full(path);
    if (path.size() < 2 || path[1] != u':') {
        full = GetExeDir() + u"\\" + full;
    }
    platform::FileInfo info;
    uint32_t error = 0;
    if (!platform::GetFileInfo(full, info, error)) {
        // On failure seconds keeps the value the caller put there.
        return false;
    }
    seconds = FileTimeToUnixSeconds(info.lastWriteFileTime);
    return true;
}

bool CreateUnicodeTextFile(std::u16string_view path) {
    if (platform::PathExists(path)) {
        return false;
    }
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Write;
    // CreateNew covers the gap after the existence test: a file that appears in between makes the
    // open fail and is not overwritten.
    options.creation = platform::FileCreation::CreateNew;
    uint32_t error = 0;
    platform::FileHandle file = platform::OpenFile(path, options, error);
    if (file == platform::kInvalidFileHandle) {
        return false;
    }
    static const unsigned char kBom[2] = {0xFF, 0xFE};
    size_t written = 0;
    bool ok = platform::WriteFile(file, kBom, sizeof(kBom), written, error);
    // CloseFile stands left of the && so that the handle is closed even after a failed write, and
    // a failed close also makes the result false.
    ok = platform::CloseFile(file, error) && ok;
    return ok;
}

bool ClearReadOnly(std::u16string_view path) {
    uint32_t error = 0;
    return platform::PathExists(path) && platform::SetReadOnly(path, false, error);
}

bool DriveExists(std::u16string_view path) {
    // "C:\Games" is cut to "C:". A shorter or empty path is passed whole, since substr at position
    // 0 never throws.
    return platform::PathExists(path.substr(0, 2));
}

bool IsValidInstallPath(std::u16string_view path) {
    std::vector<std::u16string> pieces;
    SplitWide(path, pieces, u"\\", false);
    if (pieces.empty() || pieces[0].size() != 2 || pieces[0][1] != u':') {
        return false;
    }
    static constexpr std::u16string_view kForbidden = u"\\/:*?\"<>|";
    // Starts behind the drive, whose colon is itself in the forbidden set.
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].find_first_of(kForbidden) != std::u16string::npos) {
            return false;
        }
    }
    return true;
}

platform::FileHandle OpenTrustedFile(std::u16string_view path) {
    uint32_t error = 0;
    std::string refusal;
    const platform::FileHandle file = platform::OpenTrustedFile(path, error, refusal);
    if (file == platform::kInvalidFileHandle && error != platform::kErrorFileNotFound &&
        error != platform::kErrorPathNotFound) {
        LOG(LOG_WARN, u"%s ignored: %s (another user may have put it there or changed it)", path,
            refusal);
    }
    return file;
}

int64_t GetTrustedFileSize(std::u16string_view path) {
    const platform::ScopedFileHandle file(OpenTrustedFile(path));
    int64_t size = 0;
    uint32_t error = 0;
    return file.valid() && platform::GetFileSizeOfHandle(file.get(), size, error) ? size : -1;
}

bool ReadTrustedFile(std::u16string_view path, size_t maxBytes, std::string& bytes) {
    const platform::ScopedFileHandle file(OpenTrustedFile(path));
    if (!file.valid()) {
        return false;
    }
    bytes.assign(maxBytes + 1, '\0');
    size_t got = 0;
    uint32_t error = 0;
    if (!platform::ReadFile(file.get(), bytes.data(), bytes.size(), got, error) || got > maxBytes) {
        LOG(LOG_ERROR, u"%s not read: error %u or longer than %lld bytes", path, error,
            static_cast<int64_t>(maxBytes));
        bytes.clear();
        return false;
    }
    bytes.resize(got);
    return true;
}

bool IsDirWritable(std::u16string_view path) {
    std::u16string folder(path);
    // Each step shortens the path or empties it, so the loop ends. For "C:\Games\New\Sub" with
    // only "C:\Games" present it stops at "C:\Games".
    while (!folder.empty() && !platform::DirectoryExists(folder)) {
        folder = GetParentDir(folder);
    }
    if (folder.empty()) {
        return false;
    }
    // CreateEmptyFile truncates a file that already has the name, so the current time goes into it
    // to make a clash unlikely.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::u16string probe = FormatWide(u"%s\\kxtest_%d.nvkx", folder,
                                      static_cast<int32_t>(static_cast<uint32_t>(now.count())));
    if (!CreateEmptyFile(probe)) {
        return false;
    }
    // The answer rests on the creation alone; a probe that cannot be deleted does not change it.
    DeleteFileRetry(probe, 0);
    return true;
}
