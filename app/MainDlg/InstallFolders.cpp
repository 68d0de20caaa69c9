/*
 * Works on path text to derive the install folder's variants. FolderPart and LastComponent share
 * one clean-up step, so they split a path at the same place, and SideBySideFolder builds on both.
 */
#include "app/MainDlg/InstallFolders.h"

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/Format.h"
#include "platform/Paths.h"

namespace install_folders {
namespace {

// Drops a single backslash, so a path ending in two keeps one.
std::u16string WithoutTrailingSlash(std::u16string_view path) {
    std::u16string text = ReplaceAllWide(path, u"/", u"\\");
    if (!text.empty() && text.back() == u'\\') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::u16string WindowsForm(std::u16string_view typed) {
    std::u16string folder = platform::TypedPathToWindows(typed);
    if (!folder.empty() && folder[0] == u'/') {
        LOG(LOG_ERROR, u"folder %s has no Windows form", folder);
    }
    return folder;
}

const char16_t* ProductFolder(bool testBuild) {
    return testBuild ? kTestProductFolder : kProductFolder;
}

std::u16string DefaultFolderSuffix(bool testBuild) {
    return std::u16string(kCompanyFolder) + u"\\" + ProductFolder(testBuild);
}

// "C:\Games\Kx\" gives "C:\Games"; "C:\" becomes "C:" first and so gives an empty text.
std::u16string FolderPart(std::u16string_view path) {
    const std::u16string text = WithoutTrailingSlash(path);
    const size_t slash = text.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : text.substr(0, slash);
}

std::u16string LastComponent(std::u16string_view path) {
    const std::u16string text = WithoutTrailingSlash(path);
    const size_t slash = text.rfind(u'\\');
    return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

// "D:\G\NorvoKorvane" with process id 42 gives "D:\G\NorvoKorvane42". A path without a parent,
// such as "C:", serves as the parent itself: "C:\NorvoKorvane42".
std::u16string SideBySideFolder(std::u16string_view installPath, uint32_t processId) {
    std::u16string name = FormatWide(u"%s%u", kProductFolder, processId);
    if (LastComponent(installPath) == name) {
        name += u"_new";
    }
    const std::u16string folder = FolderPart(installPath);
    return (folder.empty() ? std::u16string(installPath) : folder) + u"\\" + name;
}

// Dropping the backslash first keeps a drive root from getting two: "C:\" becomes
// "C:\NorvoKorvane". A lone "\" counts as an empty choice.
std::u16string BrowsedFolder(std::u16string_view chosen, bool testBuild) {
    std::u16string folder(chosen);
    if (!folder.empty() && folder.back() == u'\\') {
        folder.pop_back();
    }
    if (folder.empty()) {
        return folder;
    }
    return folder + u"\\" + ProductFolder(testBuild);
}

bool SameFolder(std::u16string_view a, std::u16string_view b) {
    return ToLowerWide(NormalizePath(a)) == ToLowerWide(NormalizePath(b));
}

}  // namespace install_folders
