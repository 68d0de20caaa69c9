// Install folders: the installed launcher, the default folder, the hidden-mode folder and
// the check of a folder typed by the person.
#include "app/MainApp.h"
#include "app/MainDlg/InstallFolders.h"
#include "app/MainDlg/MainDlg.h"
#include "app/Updater/InstallSpace.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Format.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/FolderTrust.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

using namespace install_folders;

namespace {

constexpr char16_t kPreferredDrives[][4] = {u"D:\\", u"E:\\", u"C:\\", u"F:\\", u"G:\\"};
constexpr size_t kLocationChars = 2048;
constexpr size_t kRegistryValueChars = 4096 / sizeof(char16_t);

struct FolderMessage {
    const char16_t* text;
    const char16_t* color;
};
constexpr FolderMessage kInvalidFolder{u"安装目录无效，请选择正确的目录", u"#ffff0000"};
constexpr FolderMessage kNoSpace{u"该磁盘剩余空间不足，请选择其他目录安装", u"#ffff0000"};
constexpr FolderMessage kNoPermission{u"该目录权限不足，请选择其他目录安装", u"#ffff0000"};
constexpr char16_t kSuccessColor[] = u"#ffabaeb4";

// The installer is downloaded into, verified in and run from the folder: another local user
// who could change what it holds could swap the program between the check and the run.
bool OpenToOtherUsers(const std::u16string& folder) {
    std::string reason;
    if (!platform::IsWritableByOthers(folder, &reason)) {
        return false;
    }
    LOG(LOG_WARN, u"install folder %s refused: other users may write %s", folder, reason);
    return true;
}

// The folder can be written by this user and by no other.
bool OnlyWeMayWrite(const std::u16string& folder) {
    return IsDirWritable(folder) && !OpenToOtherUsers(folder);
}

}  // namespace

uint64_t CMainDlg::FreeSpace(std::u16string_view path) const {
    return m_settings.freeSpace(path);
}

uint64_t CMainDlg::RequiredFreeSpace(const std::u16string& folder) const {
    return install_space::RequiredFreeSpaceIn(folder, m_packageSize);
}

bool CMainDlg::IsUsableFolder(const std::u16string& folder) const {
    // A name the installer's command line or the file system cannot carry is never usable,
    // whatever the free space. A folder hidden mode found without room for the package stays
    // refused.
    return IsValidInstallPath(folder) && OnlyWeMayWrite(folder) &&
           FreeSpace(folder) > RequiredFreeSpace(folder) && !IsRefusedFolder(folder);
}

bool CMainDlg::IsRefusedFolder(const std::u16string& folder) const {
    return std::find(m_refusedFolders.begin(), m_refusedFolders.end(), folder) !=
           m_refusedFolders.end();
}

bool CMainDlg::ReadLocationFile(int csidl, const std::u16string& subFolder) {
    const std::u16string folder = GetSpecialFolder(csidl);
    if (folder.empty()) {
        return false;
    }
    const std::u16string file = folder + subFolder + u"\\" + kLocationFile;
    // Values other programs wrote may hold host paths; inside, paths are in Windows form.
    const std::u16string value = WindowsForm(platform::GetProfileString(
        kLocationSection, m_testBuild ? u"TestInstallPath" : u"InstallPath", u"", file,
        kLocationChars));
    // Only the launcher itself is ever run from what this file says.
    if (value.empty() || !PathExists(value) || LastComponent(value) != kLauncherExe) {
        return false;
    }
    m_launcherExe = value;
    m_installPath = FolderPart(value);
    return true;
}

bool CMainDlg::ReadLauncherRegistry(bool machine) {
    std::u16string value;
    const platform::RegistryRoot root =
        machine ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser;
    const char16_t* key = machine ? kLauncherRegistryKeyMachine : kLauncherRegistryKeyUser;
    if (!platform::RegistryGetString(root, key, m_testBuild ? u"TestInstallPath" : u"InstPath",
                                     value)) {
        return false;
    }
    value = WindowsForm(value.substr(0, kRegistryValueChars - 1));
    if (value.empty()) {
        return false;
    }
    // The folder is taken as the install folder even when it is gone; the machine-wide key
    // looks for the launcher only in a folder that exists.
    m_installPath = value;
    if (machine && !PathExists(value)) {
        return false;
    }
    const std::u16string exe = NormalizePath(value) + u"\\" + kLauncherExe;
    if (!PathExists(exe)) {
        return false;
    }
    m_launcherExe = exe;
    return true;
}

bool CMainDlg::FindInstalledLauncher() {
    m_launcherExe.clear();
    const bool found =
        ReadLocationFile(CSIDL_COMMON_DOCUMENTS, u"\\" + std::u16string(kLocationFolder)) ||
        ReadLauncherRegistry(false) || ReadLocationFile(CSIDL_COMMON_APPDATA, u"") ||
        ReadLauncherRegistry(true);
    if (found) {
        m_launcherFolder = FolderPart(m_launcherExe);
    }
    return found;
}

std::u16string CMainDlg::ChooseDefaultFolder() {
    if (IsUsableFolder(m_installPath)) {
        return m_installPath;
    }
    const std::u16string suffix = DefaultFolderSuffix(m_testBuild);
    std::vector<std::u16string> tried;
    for (const char16_t* drive : kPreferredDrives) {
        tried.emplace_back(drive);
        const std::u16string candidate = drive + suffix;
        if (IsUsableFolder(candidate)) {
            return candidate;
        }
    }
    for (const std::u16string& drive : platform::GetLogicalDrives()) {
        if (std::find(tried.begin(), tried.end(), drive) != tried.end() ||
            platform::GetDriveType(drive) != platform::kDriveFixed) {
            continue;
        }
        const std::u16string candidate = drive + suffix;
        if (IsUsableFolder(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::u16string CMainDlg::FirstDefaultDriveFolder() {
    for (const char16_t* drive : kPreferredDrives) {
        if (PathExists(drive)) {
            return drive + DefaultFolderSuffix(m_testBuild);
        }
    }
    return {};
}

std::u16string CMainDlg::FolderForHiddenMode(const std::u16string& name) {
    const std::u16string besideExe = GetParentDir(GetExeDir()) + u"\\" + name;
    if (!GetExeDir().empty() && IsUsableFolder(besideExe)) {
        return besideExe;
    }
    for (const std::u16string& drive : platform::GetLogicalDrives()) {
        if (platform::GetDriveType(drive) != platform::kDriveFixed) {
            continue;
        }
        // No space test here until the package is known; then the folder needs its room.
        const std::u16string candidate = drive + kCompanyFolder + u"\\" + name;
        if (m_packageSize > 0 ? IsUsableFolder(candidate)
                              : IsValidInstallPath(candidate) && OnlyWeMayWrite(candidate) &&
                                    !IsRefusedFolder(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::u16string CMainDlg::ChooseHiddenModeFolder() {
    const std::u16string given = WindowsForm(MainApp::Instance().options().installPath);
    if (given.empty()) {
        return FolderForHiddenMode(kProductFolder);
    }
    if (IsUsableFolder(given)) {
        return given;
    }
    return FolderForHiddenMode(GetFileName(given));
}

void CMainDlg::CheckFolder() {
    std::u16string text;
    const char16_t* color = kSuccessColor;
    const FolderMessage* failure = nullptr;
    uint64_t free = 0;
    const uint64_t required = RequiredFreeSpace(m_installPath);
    if (!IsValidInstallPath(m_installPath) || !DriveExists(m_installPath)) {
        failure = &kInvalidFolder;
    } else if (install_space::IsShortOfSpace(free = FreeSpace(m_installPath), required)) {
        failure = &kNoSpace;
    } else if (!OnlyWeMayWrite(m_installPath)) {
        failure = &kNoPermission;
    }
    if (failure) {
        text = failure->text;
        color = failure->color;
    } else {
        text = FormatWide(u"所需磁盘空间：%s          可用磁盘空间：%s",
                          FormatSize(required, false), FormatSize(free, false));
    }
    if (ui::CControl* tip = Control(u"lb_tip")) {
        tip->SetText(text);
        tip->SetAttribute(u"textcolor", color);
    }
}
