/*
 * Turns CSIDL numbers into host folders and those into Windows paths. SpecialFolderHostPath picks
 * the lookup: environment variables come first, then user-dirs.dirs for the documents and desktop
 * folders, and last a fixed name below the home folder. GetSpecialFolderPath builds on that
 * result, creates the folder and maps it to a drive. No result is kept between calls, so a changed
 * environment or file shows at the next one.
 */
#include "platform/SpecialFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace platform {
namespace {

// Unset, empty and relative values all come back as an empty string, so callers have one case to
// test.
std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The XDG user folder named key ("XDG_DOCUMENTS_DIR"): the environment, then
// user-dirs.dirs ("XDG_DOCUMENTS_DIR="$HOME/Documents""), then ~/fallback.
std::string XdgUserDir(const char* key, const char* fallback) {
    std::string value = AbsoluteEnv(key);
    if (!value.empty()) {
        return value;
    }
    std::ifstream dirs(XdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(key) + "=";
    // A file that cannot be opened skips the loop. A matching line whose value is not absolute is
    // passed over, and the search goes on.
    while (dirs && std::getline(dirs, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::string text = line.substr(prefix.size());
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            text = text.substr(1, text.size() - 2);
        }
        // Expanded only at the start: with home /home/u, $HOME/Docs becomes /home/u/Docs.
        if (text.compare(0, 5, "$HOME") == 0) {
            text = HomeHostPath() + text.substr(5);
        }
        if (!text.empty() && text[0] == '/') {
            return text;
        }
    }
    return HomeHostPath() + "/" + fallback;
}

}  // namespace

std::string HomeHostPath() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) {
        return home;
    }
    // Without a password entry the root folder keeps the result absolute.
    passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? std::string(pw->pw_dir) : std::string("/");
}

std::string XdgConfigHome() {
    std::string value = AbsoluteEnv("XDG_CONFIG_HOME");
    return value.empty() ? HomeHostPath() + "/.config" : value;
}

std::string XdgDataHome() {
    std::string value = AbsoluteEnv("XDG_DATA_HOME");
    return value.empty() ? HomeHostPath() + "/.local/share" : value;
}

std::string XdgStateHome() {
    std::string value = AbsoluteEnv("XDG_STATE_HOME");
    return value.empty() ? HomeHostPath() + "/.local/state" : value;
}

std::string XdgCacheHome() {
    std::string value = AbsoluteEnv("XDG_CACHE_HOME");
    return value.empty() ? HomeHostPath() + "/.cache" : value;
}

std::string SpecialFolderHostPath(int csidl) {
    switch (csidl) {
        case kCsidlCommonAppData:
        case kCsidlAppData:
        case kCsidlLocalAppData:
            return XdgDataHome();
        case kCsidlCommonDocuments:
        case kCsidlPersonal:
            return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
        case kCsidlDesktopDirectory:
            return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
        case kCsidlProfile:
            return HomeHostPath();
        case kCsidlProgramFiles:
            return HomeHostPath() + "/.local/opt";
        default:
            return {};
    }
}

std::u16string GetSpecialFolderPath(int csidl) {
    std::string host = SpecialFolderHostPath(csidl);
    std::u16string windows;
    if (host.empty() || !MakeHostDirs(host) || !ToWindowsPath(host, windows)) {
        return {};
    }
    while (windows.size() > 3 && windows.back() == u'\\') {
        windows.pop_back();
    }
    return windows;
}

}  // namespace platform
