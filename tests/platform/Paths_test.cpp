// The drive map: conversions both ways, ".." clamped at the root, paths on no mapped drive,
// the Z: drive every map has, Chinese names, the settings file's Drives section, drive list,
// type and free space.
#include <sys/stat.h>

#include "PlatformTestEnv.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

using platform::ToHostPath;
using platform::ToWindowsPath;

namespace {

class PathsTest : public PlatformTest {};

// No row creates its path first, so the conversion must also work for names that do not exist on
// disk.
TEST_F(PathsTest, WindowsToHost) {
    struct Case {
        std::u16string windows;
        bool ok;
        std::string hostSuffix;  // after the C: root ("" = the root itself)
    };
    // Empty and "." parts drop out, and ".." removes the part before it or does nothing at the
    // root. In C:\a\..\..\..\b\..\..\c, "a" is removed, two ".." have no effect, "b" is removed,
    // one more has no effect, and /c remains. The last row passes its length, 6, because a plain
    // literal would end at the zero character and turn into the valid path C:\a.
    const Case cases[] = {
        {u"C:\\Games\\X", true, "/Games/X"},
        {u"c:\\Games\\X", true, "/Games/X"},
        {u"C:/Games/X/", true, "/Games/X"},
        {u"C:\\", true, ""},
        {u"C:", true, ""},
        {u"C:\\a\\\\b\\.\\c", true, "/a/b/c"},
        {u"C:\\a\\..\\b", true, "/b"},
        {u"C:\\..", true, ""},
        {u"C:\\..\\..\\..\\etc\\passwd", true, "/etc/passwd"},
        {u"C:\\a\\..\\..\\..\\b\\..\\..\\c", true, "/c"},
        {u"C:\\Norvo网络\\游戏 文件夹\\启动器.exe", true, "/Norvo网络/游戏 文件夹/启动器.exe"},
        {u"Q:\\Games", false, ""},  // no such drive
        {u"C:Games", false, ""},    // drive-relative
        {u"\\\\server\\share\\x", false, ""},
        {u"\\Games", false, ""},
        {u"Games\\X", false, ""},
        {u"", false, ""},
        {u"1:\\x", false, ""},
        {std::u16string(u"C:\\a\0b", 6), false, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The marker text shows that a refused path leaves the caller's string as it was.
        std::string host = "unchanged";
        bool ok = ToHostPath(cases[i].windows, host);
        EXPECT_EQ(ok, cases[i].ok) << "row " << i;
        if (ok && cases[i].ok) {
            EXPECT_EQ(host, m_c + cases[i].hostSuffix) << "row " << i;
        }
        if (!ok) {
            EXPECT_EQ(host, "unchanged") << "row " << i;
        }
    }
}

TEST_F(PathsTest, DotDotNeverLeavesTheDriveRoot) {
    std::string host;
    for (const char16_t* path : {u"D:\\..", u"D:\\..\\c", u"D:\\x\\..\\..\\..\\..\\c\\secret",
                                 u"D:/../../c", u"D:\\.\\..\\."}) {
        ASSERT_TRUE(ToHostPath(path, host)) << WideToUtf8(path);
        EXPECT_EQ(host.compare(0, m_d.size(), m_d), 0) << host;
        // The prefix alone would also accept a sibling folder whose name merely begins like the
        // root's, so a slash or the end of the path must follow it.
        EXPECT_TRUE(host.size() == m_d.size() || host[m_d.size()] == '/') << host;
    }
}

TEST_F(PathsTest, RootSlashDrive) {
    // With "/" as root, joining must not double the slash: the bare drive stays "/", and a path
    // below it becomes "/tmp", not "//tmp".
    platform::SetDriveRoots({{u'Z', "/"}});
    std::string host;
    ASSERT_TRUE(ToHostPath(u"Z:\\", host));
    EXPECT_EQ(host, "/");
    ASSERT_TRUE(ToHostPath(u"Z:\\..\\etc\\..\\..\\tmp", host));
    EXPECT_EQ(host, "/tmp");
    std::u16string windows;
    ASSERT_TRUE(ToWindowsPath("/", windows));
    EXPECT_EQ(windows, u"Z:\\");
    ASSERT_TRUE(ToWindowsPath("/usr//lib/", windows));
    EXPECT_EQ(windows, u"Z:\\usr\\lib");
}

TEST_F(PathsTest, HostToWindows) {
    // D: lies inside C:'s folder, so some host paths match two roots. E: ends in a slash to show
    // that this does not disturb the matching.
    platform::SetDriveRoots({{u'C', m_c}, {u'D', m_c + "/deeper"}, {u'E', m_root + "/e/"}});
    struct Case {
        std::string host;
        bool ok;
        std::u16string windows;
    };
    // A root matches only up to the end of a name: /deeperx begins with the text of D:'s root but
    // stays on C:. The ".." is resolved before the drive is chosen, so /a/../deeper ends up on D:.
    const Case cases[] = {
        {m_c + "/Games/X", true, u"C:\\Games\\X"},
        {m_c, true, u"C:\\"},
        {m_c + "/", true, u"C:\\"},
        {m_c + "/deeper/x", true, u"D:\\x"},  // the longest matching root wins
        {m_c + "/deeperx", true, u"C:\\deeperx"},
        {m_c + "/a/../deeper/中文 目录", true, u"D:\\中文 目录"},
        {m_root + "/e/f", true, u"E:\\f"},
        // Off the named drives: Z: is / when the map does not name it.
        {m_root + "/elsewhere", true,
         u"Z:" + ReplaceAllWide(Utf8ToWide(m_root), u"/", u"\\") + u"\\elsewhere"},
        {"/", true, u"Z:\\"},
        {"/usr//lib/", true, u"Z:\\usr\\lib"},
        // No faithful Windows form: not UTF-8, a backslash inside a name.
        {m_c + "/bad\xff", false, u""},
        {m_c + "/a\\b", false, u""},
        {"relative/path", false, u""},
        {"", false, u""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string windows = u"unchanged";
        bool ok = ToWindowsPath(cases[i].host, windows);
        EXPECT_EQ(ok, cases[i].ok) << "row " << i << " " << cases[i].host;
        // On failure the output must still hold its marker, as in the other direction.
        EXPECT_EQ(windows, ok ? cases[i].windows : u"unchanged") << "row " << i;
    }
}

// The Windows side is UTF-16 and the host side UTF-8. Going there and back must return the very
// same name, including its case and its Chinese characters.
TEST_F(PathsTest, RoundTripOfChineseNames) {
    const std::u16string path = u"C:\\Norvo网络\\NorvoKorvane\\安装Elmora3\\日志.kxelog";
    std::string host;
    ASSERT_TRUE(ToHostPath(path, host));
    EXPECT_EQ(host, m_c + "/Norvo网络/NorvoKorvane/安装Elmora3/日志.kxelog");
    std::u16string back;
    ASSERT_TRUE(ToWindowsPath(host, back));
    EXPECT_EQ(back, path);
}

// Takes either kind of path. An absolute host path becomes a Windows path, and all other text
// comes back unchanged, even a host path that cannot be converted, so the caller gets no sign of
// failure.
TEST_F(PathsTest, TypedPaths) {
    EXPECT_EQ(platform::TypedPathToWindows(Utf8ToWide(m_d + "/游戏")), u"D:\\游戏");
    EXPECT_EQ(platform::TypedPathToWindows(u"D:\\Games"), u"D:\\Games");
    EXPECT_EQ(platform::TypedPathToWindows(u"/not/mapped"), u"Z:\\not\\mapped");
    EXPECT_EQ(platform::TypedPathToWindows(u"/a\\b"), u"/a\\b");  // no Windows form
    EXPECT_EQ(platform::TypedPathToWindows(u"relative"), u"relative");
}

// An unnamed Z: is in the map and converts paths, but the drive list leaves it out. Even an empty
// map therefore has a working Z: and an empty list.
TEST_F(PathsTest, ZIsTheRootUnlessTheMapNamesIt) {
    struct Case {
        platform::DriveRoots named;
        std::string zRoot;
        std::vector<std::u16string> listed;  // GetLogicalDrives
    };
    const Case cases[] = {
        {{{u'C', m_c}}, "/", {u"C:\\"}},
        {{}, "/", {}},
        {{{u'C', m_c}, {u'Z', m_d}}, m_d, {u"C:\\", u"Z:\\"}},
        {{{u'Z', "/"}}, "/", {u"Z:\\"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        platform::SetDriveRoots(cases[i].named);
        EXPECT_EQ(platform::GetDriveRoots()[u'Z'], cases[i].zRoot) << "row " << i;
        EXPECT_EQ(platform::GetLogicalDrives(), cases[i].listed) << "row " << i;
        std::string host;
        ASSERT_TRUE(ToHostPath(u"Z:\\x", host)) << "row " << i;
        // A root of "/" adds nothing in front, which gives "/x". Any other root is put before it
        // unchanged.
        EXPECT_EQ(host, (cases[i].zRoot == "/" ? "" : cases[i].zRoot) + "/x") << "row " << i;
        EXPECT_EQ(platform::GetDriveType(u"Z:\\"), platform::kDriveFixed) << "row " << i;
    }
    // The same for a map read from KX_DRIVES.
    setenv("KX_DRIVES", ("C=" + m_c).c_str(), 1);
    // The last row's map named only Z:, so the C: expected here has to come from the variable, and
    // Z: drops out of the list again because the variable does not name it.
    platform::ReloadDriveRoots();
    EXPECT_EQ(platform::GetDriveRoots(), (platform::DriveRoots{{u'C', m_c}, {u'Z', "/"}}));
    EXPECT_EQ(platform::GetLogicalDrives(), std::vector<std::u16string>{u"C:\\"});
}

TEST_F(PathsTest, ParseDriveRootsTable) {
    struct Case {
        std::string text;
        platform::DriveRoots roots;
    };
    // A bad entry is skipped without losing its neighbours: a relative root, a name of two letters
    // or none, a missing "=", an empty root. Letters become upper case and a trailing slash is
    // cut, except when "/" is the whole root. Z: is not added at this stage, so an empty text
    // gives an empty map.
    const Case cases[] = {
        {"C=/a;D=/b", {{u'C', "/a"}, {u'D', "/b"}}},
        {"c=/a/;d=/", {{u'C', "/a"}, {u'D', "/"}}},
        {"C=relative;D=/b", {{u'D', "/b"}}},
        {"CC=/a;=/b;C:/x;E=", {}},
        {"", {}},
        {";;E=/e;;", {{u'E', "/e"}}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(platform::ParseDriveRoots(cases[i].text), cases[i].roots) << "row " << i;
    }
}

TEST_F(PathsTest, EnvironmentChoosesTheMap) {
    setenv("KX_DRIVES", ("D=" + m_d).c_str(), 1);
    platform::ReloadDriveRoots();
    // Only D: and the implied Z: appear. Once the variable supplies a map, C: does not fall back
    // to the home folder.
    EXPECT_EQ(platform::GetDriveRoots(), (platform::DriveRoots{{u'D', m_d}, {u'Z', "/"}}));
}

TEST_F(PathsTest, SettingsFileDrivesSection) {
    // UTF-16LE with FF FE and CR LF, as a Windows editor would save it.
    std::u16string text = u"[Debug]\r\nLog=1\r\n[Drives]\r\nC=" + Utf8ToWide(m_c) + u"\r\nd = \"" +
                          Utf8ToWide(m_d) +
                          u"/中文\" \r\nE=relative\r\nFF=/x\r\n[Other]\r\nG=/g\r\n";
    std::string bytes = "\xFF\xFE";
    // The low byte goes first, so "C", 0x0043, is written as 43 00, matching the FF FE mark.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    std::string file = m_root + "/kxminiinstall.ini";
    WriteBytes(file, bytes);
    // The lower-case "d" becomes D:, and its quotes and the space after them are removed. The
    // relative root and the two-letter name are dropped, and G: does not count because it stands
    // in another section.
    EXPECT_EQ(platform::ReadDriveRootsFromSettingsFile(file),
              (platform::DriveRoots{{u'C', m_c}, {u'D', m_d + "/中文"}}));
    // UTF-8 without a mark works too; a missing file or section gives nothing.
    WriteBytes(file, "[drives]\nZ=/\n");
    // The section name matches in lower case as well, and lines may end in LF alone.
    EXPECT_EQ(platform::ReadDriveRootsFromSettingsFile(file), (platform::DriveRoots{{u'Z', "/"}}));
    EXPECT_TRUE(platform::ReadDriveRootsFromSettingsFile(m_root + "/missing.ini").empty());
    EXPECT_EQ(
        platform::SettingsFileHostPath().substr(platform::SettingsFileHostPath().rfind('/') + 1),
        "kxminiinstall.ini");
}

TEST_F(PathsTest, DefaultsWithoutEnvironment) {
    // With the variable gone and no settings file, the built-in defaults are all that is left to
    // choose from.
    unsetenv("KX_DRIVES");
    platform::ReloadDriveRoots();
    // The test binary has no settings file beside it: C: is $HOME, Z: is / but not listed.
    platform::DriveRoots roots = platform::GetDriveRoots();
    // Holds only while HOME points to this folder below the test root.
    EXPECT_EQ(roots[u'C'], m_root + "/home");
    EXPECT_EQ(roots[u'Z'], "/");
    EXPECT_EQ(platform::GetLogicalDrives(), std::vector<std::u16string>{u"C:\\"});
}

TEST_F(PathsTest, LogicalDrivesTypeAndFreeSpace) {
    // F: is mapped to a folder that does not exist. It stays out of the drive list, and its type
    // is the same as that of Q:, which is not mapped at all.
    platform::SetDriveRoots({{u'C', m_c}, {u'D', m_d}, {u'F', m_root + "/missing"}});
    EXPECT_EQ(platform::GetLogicalDrives(), (std::vector<std::u16string>{u"C:\\", u"D:\\"}));
    EXPECT_EQ(platform::GetDriveType(u"C:\\"), platform::kDriveFixed);
    // The letter's case does not matter, and the rest of the path need not exist for the drive's
    // type to be found.
    EXPECT_EQ(platform::GetDriveType(u"d:\\sub\\folder"), platform::kDriveFixed);
    EXPECT_EQ(platform::GetDriveType(u"F:\\"), platform::kDriveNoRootDir);
    EXPECT_EQ(platform::GetDriveType(u"Q:\\"), platform::kDriveNoRootDir);
    EXPECT_EQ(platform::GetDriveType(u""), platform::kDriveNoRootDir);

    EXPECT_GT(GetDiskFreeSpace(u"C:\\"), 0u);
    // Only the first two characters count: a folder that does not exist still names C:.
    EXPECT_EQ(GetDiskFreeSpace(u"C:\\no\\such\\folder") > 0, true);
    // Failure is reported as 0 bytes, so a caller cannot tell an unmapped drive, a missing root or
    // an empty path from a full disk.
    EXPECT_EQ(GetDiskFreeSpace(u"Q:\\"), 0u);
    EXPECT_EQ(GetDiskFreeSpace(u"F:\\"), 0u);
    EXPECT_EQ(GetDiskFreeSpace(u""), 0u);
}

}  // namespace
