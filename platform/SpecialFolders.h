// Shell special folders (SHGetFolderPath) and the XDG folders behind them. The CSIDL numbers
// are those of Windows so callers can pass them unchanged.
//
// | CSIDL                          | host folder                                          |
// |--------------------------------|------------------------------------------------------|
// | COMMON_APPDATA (0x23)          | $XDG_DATA_HOME, default ~/.local/share                |
// | APPDATA, LOCAL_APPDATA         | $XDG_DATA_HOME, default ~/.local/share (same folder)  |
// | COMMON_DOCUMENTS (0x2e)        | $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line   |
// | PERSONAL (0x05, "My Documents")|   of $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents|
// | DESKTOPDIRECTORY (0x10)        | $XDG_DESKTOP_DIR, user-dirs.dirs, else ~/Desktop      |
// | PROFILE (0x28)                 | $HOME                                                 |
// | PROGRAM_FILES (0x26)           | $HOME/.local/opt (no shared program folder for users) |
//
// The installer runs as the user, so the "common" (all users) folders are the user's own.
// The folder is created when missing (on Windows these folders always exist), and returned in
// Windows form through the drive map; a folder on no mapped drive, or an unknown CSIDL, gives
// an empty string.
#pragma once

#include <string>

namespace platform {

enum Csidl : int {
    kCsidlPersonal = 0x0005,
    kCsidlDesktopDirectory = 0x0010,
    kCsidlAppData = 0x001a,
    kCsidlLocalAppData = 0x001c,
    kCsidlCommonAppData = 0x0023,
    kCsidlProgramFiles = 0x0026,
    kCsidlProfile = 0x0028,
    kCsidlCommonDocuments = 0x002e,
};

// Windows form, empty on failure (see above).
std::u16string GetSpecialFolderPath(int csidl);
// Host folder for csidl without creating it; empty for an unknown CSIDL.
std::string SpecialFolderHostPath(int csidl);

// $HOME (else the password database's home folder).
std::string HomeHostPath();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::string XdgConfigHome();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string XdgDataHome();
// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state.
std::string XdgStateHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::string XdgCacheHome();

}  // namespace platform
