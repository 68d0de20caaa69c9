// Names and path rules of the install folder: the default folder, the launcher and its
// location files, the sibling folder of a side-by-side install and the folder the browser
// gives. Stateless; paths are in Windows form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace install_folders {

inline constexpr char16_t kCompanyFolder[] = u"Norvo网络";
inline constexpr char16_t kProductFolder[] = u"NorvoKorvane";
inline constexpr char16_t kTestProductFolder[] = u"Korvane外部测试端";
inline constexpr char16_t kLauncherExe[] = u"NorvoLauncher.exe";
// The launcher's location files (the name is spelt this way) and their section.
inline constexpr char16_t kLocationFile[] = u"NorvoLaucher.ini";
inline constexpr char16_t kLocationFolder[] = u"NorvoLauncher";
inline constexpr char16_t kLocationSection[] = u"Norvo-Launcher";
inline constexpr char16_t kLauncherRegistryKeyUser[] = u"Software\\NorvoLauncher";
inline constexpr char16_t kLauncherRegistryKeyMachine[] = u"SOFTWARE\\NorvoLauncher";
inline constexpr char16_t kRunValueName[] = u"Norvo-Launcher";

const char16_t* ProductFolder(bool testBuild);
// "Norvo网络\NorvoKorvane", or the test product folder.
std::u16string DefaultFolderSuffix(bool testBuild);

// Every "/" turned into "\", one trailing "\" dropped, then the text before the last "\";
// empty when there is none.
std::u16string FolderPart(std::u16string_view path);
// The text after the last "\" once one trailing "\" is dropped.
std::u16string LastComponent(std::u16string_view path);

// The folder of a second copy next to installPath: NorvoKorvane<processId>, with "_new"
// when installPath already is that folder.
std::u16string SideBySideFolder(std::u16string_view installPath, uint32_t processId);
// What a folder chosen in the browser becomes: the product folder inside it; empty when the
// choice is empty.
std::u16string BrowsedFolder(std::u16string_view chosen, bool testBuild);

// A folder a person typed or another program wrote, in Windows form: an absolute host path is
// converted. One without a Windows form is logged and kept as it is, which no folder check
// passes.
std::u16string WindowsForm(std::u16string_view typed);

// Both name the same folder (normalised, compared without regard to case like Windows).
bool SameFolder(std::u16string_view a, std::u16string_view b);

}  // namespace install_folders
