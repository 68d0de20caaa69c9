#include "platform/Paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/CurrentProcess.h"
#include "platform/IniDocument.h"
#include "platform/TextSplit.h"

namespace platform {
namespace {

std::mutex g_mutex;
bool g_loaded = false;
DriveRoots g_roots;
// Z: was added because the map did not name it: it gives every host path a Windows form but
// is not offered as a drive to install on (that would be the host's root folder).
bool g_implicitZ = false;
constexpr char16_t kRootDrive = u'Z';

char16_t UpperDrive(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool IsDriveLetter(char16_t c) {
    c = UpperDrive(c);
    return c >= u'A' && c <= u'Z';
}

// Splits at the separators (a Windows path has two, a host path only "/") and resolves "."
// and ".." without leaving the root.
template <class Char>
std::vector<std::basic_string<Char>> NormalisedParts(std::basic_string_view<Char> path) {
    // Only the wide form treats a backslash as a separator. In a host path it is an ordinary
    // character and stays in the component, where WindowsComponent later rejects it.
    constexpr bool windowsForm = sizeof(Char) > 1;
    std::vector<std::basic_string<Char>> parts;
    std::basic_string<Char> part;
    auto flush = [&] {
        if (part.size() == 2 && part[0] == '.' && part[1] == '.') {
            // With nothing left to pop, ".." is dropped, so "\a\..\..\b" yields just "b".
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && !(part.size() == 1 && part[0] == '.')) {
            parts.push_back(part);
        }
        part.clear();
    };
    for (Char c : path) {
        if (c == '/' || (windowsForm && c == '\\')) {
            flush();
        } else {
            part.push_back(c);
        }
    }
    // The last component has no separator after it, so it is flushed here.
    flush();
    return parts;
}

// Drops trailing slashes so that appending "/" and a component gives no double slash; a lone "/"
// is kept.
std::string TrimRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

DriveRoots DefaultRoots() {
    DriveRoots roots;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        roots[u'C'] = TrimRoot(home);
    }
    return roots;
}

// Caller holds g_mutex.
void UseRoots(DriveRoots roots) {
    // emplace inserts only when the map has no Z:, so its second member is true exactly when Z:
    // was added here.
    g_implicitZ = roots.emplace(kRootDrive, "/").second;
    g_roots = std::move(roots);
    g_loaded = true;
}

// Caller holds g_mutex and must copy what it needs before unlocking, since a reload or a new map
// changes the object behind the reference. The mutex is not recursive, so nothing called while
// loading may take it, for example through GetDriveRoots or ToHostPath.
const DriveRoots& Roots() {
    if (!g_loaded) {
        const char* env = std::getenv("KX_DRIVES");
        DriveRoots roots;
        if (env && *env) {
            roots = ParseDriveRoots(env);
        } else {
            roots = ReadDriveRootsFromSettingsFile(SettingsFileHostPath());
            if (roots.empty()) {
                roots = DefaultRoots();
            }
        }
        UseRoots(std::move(roots));
    }
    return g_roots;
}

// The Windows form of one host path component: false when it is not valid UTF-8 or holds a
// backslash, as the name would not come back the same.
bool WindowsComponent(const std::string& part, std::u16string& out) {
    out = Utf8ToWide(part);
    // Converting back and comparing catches any name the wide form cannot carry unchanged.
    return WideToUtf8(out) == part && out.find(u'\\') == std::u16string::npos;
}

bool IsHostDir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Host folder of the drive named by the first two characters of path.
bool DriveRootOf(std::u16string_view path, std::string& root) {
    if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != u':') {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Roots().find(UpperDrive(path[0]));
    if (it == Roots().end()) {
        return false;
    }
    root = it->second;
    return true;
}

}  // namespace

void ReloadDriveRoots() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = false;
    g_roots.clear();
    g_implicitZ = false;
}

DriveRoots ReadDriveRootsFromSettingsFile(const std::string& hostPath) {
    // A settings file another user could have changed names no drives (the installer logs why
    // when it reads the rest of the file).
    constexpr size_t kMaxSettingsBytes = 1 << 20;
    std::string bytes;
    std::string refusal;
    if (!ReadTrustedHostFile(hostPath, kMaxSettingsBytes, bytes, refusal)) {
        return {};
    }
    std::string text;
    for (const auto& [key, value] : IniDocument::Parse(bytes).SectionEntries(u"Drives")) {
        std::u16string folder = value;
        if (folder.size() >= 2 && (folder[0] == u'"' || folder[0] == u'\'') &&
            folder.back() == folder[0]) {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.find(u';') != std::u16string::npos) {
            continue;  // cannot be written in the "C=/a;D=/b" form
        }
        text += WideToUtf8(key) + "=" + WideToUtf8(folder) + ";";
    }
    return ParseDriveRoots(text);
}

DriveRoots ParseDriveRoots(std::string_view text) {
    DriveRoots roots;
    std::vector<std::string> entries;
    SplitSemicolonNarrow(text, entries);
    for (const auto& entry : entries) {
        size_t eq = entry.find('=');
        // Requiring "=" at index 1 means a one-character key, and also guarantees that entry[0]
        // exists, so an empty entry is skipped.
        if (eq != 1 || !IsDriveLetter(static_cast<char16_t>(entry[0])) || eq + 1 >= entry.size() ||
            entry[eq + 1] != '/') {
            continue;
        }
        // A later entry for the same letter replaces an earlier one, and "c" and "C" are the same
        // drive.
        roots[UpperDrive(static_cast<char16_t>(entry[0]))] = TrimRoot(entry.substr(eq + 1));
    }
    return roots;
}

DriveRoots GetDriveRoots() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Roots();
}

void SetDriveRoots(const DriveRoots& roots) {
    std::lock_guard<std::mutex> lock(g_mutex);
    UseRoots(roots);
}

// Drops the drive prefix, normalises the rest and appends it to the drive's folder. With C: at
// "/home/user", "C:\Games\.\X" becomes "/home/user/Games/X", and a bare "C:" gives the folder
// itself. hostPath is written only on success.
bool ToHostPath(std::u16string_view windowsPath, std::string& hostPath) {
    if (windowsPath.size() < 2 || !IsDriveLetter(windowsPath[0]) || windowsPath[1] != u':') {
        return false;
    }
    if (windowsPath.size() > 2 && windowsPath[2] != u'\\' && windowsPath[2] != u'/') {
        return false;  // "C:foo" is relative to a drive's current folder: not supported
    }
    if (windowsPath.find(u'\0') != std::u16string_view::npos) {
        return false;  // the host call would see a shorter path
    }
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Roots().find(UpperDrive(windowsPath[0]));
        if (it == Roots().end()) {
            return false;
        }
        root = it->second;
    }
    // A root of "/" starts as an empty string so "Z:\etc" becomes "/etc" and not "//etc"; if no
    // component follows, the "/" is put back below.
    std::string out = root == "/" ? std::string() : root;
    for (const auto& part : NormalisedParts(windowsPath.substr(2))) {
        out += "/" + WideToUtf8(part);
    }
    hostPath = out.empty() ? "/" : out;
    return true;
}

bool ToWindowsPath(std::string_view hostPath, std::u16string& windowsPath) {
    if (hostPath.empty() || hostPath[0] != '/') {
        return false;
    }
    std::vector<std::string> parts = NormalisedParts(hostPath);
    DriveRoots roots = GetDriveRoots();
    char16_t bestDrive = 0;
    size_t bestDepth = 0;
    for (const auto& [drive, root] : roots) {
        std::vector<std::string> rootParts = NormalisedParts(std::string_view(root));
        // The bestDrive test lets a root of "/", whose depth is 0, become the first match. On
        // equal depth the earlier letter stays, as the map is in letter order.
        if (rootParts.size() > parts.size() || (bestDrive && rootParts.size() <= bestDepth)) {
            continue;
        }
        if (std::equal(rootParts.begin(), rootParts.end(), parts.begin())) {
            bestDrive = drive;
            bestDepth = rootParts.size();
        }
    }
    if (!bestDrive) {
        return false;
    }
    std::u16string out;
    out.push_back(bestDrive);
    out += u":";
    for (size_t i = bestDepth; i < parts.size(); ++i) {
        std::u16string component;
        if (!WindowsComponent(parts[i], component)) {
            return false;
        }
        out += u"\\" + component;
    }
    // A path equal to the drive's root has no components left, and needs the backslash to read
    // "C:\" and not "C:".
    if (bestDepth == parts.size()) {
        out += u"\\";
    }
    windowsPath = out;
    return true;
}

std::u16string TypedPathToWindows(std::u16string_view typed) {
    std::u16string converted;
    // A host path that cannot be converted falls through and is returned as typed.
    if (!typed.empty() && typed[0] == u'/' && ToWindowsPath(WideToUtf8(typed), converted)) {
        return converted;
    }
    return std::u16string(typed);
}

std::string SettingsFileHostPath() {
    std::string exe = GetExecutableHostPath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // slash + 1 keeps the separator: "/opt/app/setup" gives "/opt/app/kxminiinstall.ini". Without
    // any slash the result is empty.
    return exe.substr(0, slash + 1) + "kxminiinstall.ini";
}

std::vector<std::u16string> GetLogicalDrives() {
    bool implicitZ = false;
    DriveRoots roots;
    {
        // The map and the flag are copied under one lock so they belong together; a map set in
        // between could otherwise hide a Z: that was named explicitly.
        std::lock_guard<std::mutex> lock(g_mutex);
        roots = Roots();
        implicitZ = g_implicitZ;
    }
    std::vector<std::u16string> drives;
    for (const auto& [drive, root] : roots) {
        if (drive == kRootDrive && implicitZ) {
            continue;
        }
        if (IsHostDir(root)) {
            drives.push_back(std::u16string(1, drive) + u":\\");
        }
    }
    return drives;
}

DriveType GetDriveType(std::u16string_view path) {
    std::string root;
    return DriveRootOf(path, root) && IsHostDir(root) ? kDriveFixed : kDriveNoRootDir;
}

bool GetDiskFreeBytes(std::u16string_view path, uint64_t& freeBytes) {
    std::string root;
    if (!DriveRootOf(path, root)) {
        return false;
    }
    struct statvfs info {};
    if (statvfs(root.c_str(), &info) != 0) {
        return false;
    }
    // Both factors are widened before multiplying so the product is computed in 64 bits even where
    // the fields are narrower.
    freeBytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}

}  // namespace platform
