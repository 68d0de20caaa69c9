// Special folders through XDG variables and the drive map, and the system identity helpers.
#include <sys/utsname.h>

#include "PlatformTestEnv.h"
#include "commonlib/util/SystemUtils.h"

namespace {

class SystemUtilsTest : public PlatformTest {};

TEST_F(SystemUtilsTest, SpecialFoldersFollowXdgAndTheDriveMap) {
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), u"C:\\AppData");
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_DOCUMENTS), u"C:\\Documents");
    // Created when missing, like the Windows folders that always exist.
    EXPECT_TRUE(std::filesystem::is_directory(m_c + "/AppData"));
    EXPECT_TRUE(std::filesystem::is_directory(m_c + "/Documents"));

    setenv("XDG_DATA_HOME", (m_d + "/数据").c_str(), 1);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), u"D:\\数据");
    // Off the named drives: on the Z: every map has.
    setenv("XDG_DATA_HOME", (m_root + "/outside").c_str(), 1);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA),
              u"Z:" + ReplaceAllWide(Utf8ToWide(m_root), u"/", u"\\") + u"\\outside");
    // No Windows form: a backslash in a folder name.
    setenv("XDG_DATA_HOME", (m_c + "/a\\b").c_str(), 1);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), u"");
    unsetenv("XDG_DATA_HOME");  // default ~/.local/share, with HOME on C:
    setenv("HOME", (m_c + "/home").c_str(), 1);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_APPDATA), u"C:\\home\\.local\\share");
    EXPECT_EQ(GetSpecialFolder(0x7777), u"");
}

TEST_F(SystemUtilsTest, DocumentsFromUserDirsFile) {
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("HOME", (m_c + "/home").c_str(), 1);
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_DOCUMENTS), u"C:\\home\\Documents");
    WriteBytes(m_root + "/config/user-dirs.dirs",
               "# comment\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    EXPECT_EQ(GetSpecialFolder(CSIDL_COMMON_DOCUMENTS), u"C:\\home\\文档");
    EXPECT_EQ(GetSpecialFolder(CSIDL_DESKTOPDIRECTORY), u"C:\\home\\桌面");
}

TEST_F(SystemUtilsTest, OperatingSystem) {
    EXPECT_FALSE(GetOSName().empty());
    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    int major = 0;
    int minor = 0;
    ASSERT_EQ(std::sscanf(info.release, "%d.%d", &major, &minor), 2);
    EXPECT_EQ(GetOSMajorVersion(), major);
    EXPECT_EQ(GetOSMinorVersion(), minor);
    IsServerOS();  // any answer; must not fail
}

TEST_F(SystemUtilsTest, MacAddressAndLocalIp) {
    std::u16string mac = GetMacAddress();
    if (!mac.empty()) {
        ASSERT_EQ(mac.size(), 12u);
        for (char16_t c : mac) {
            EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << WideToUtf8(mac);
        }
    }
    EXPECT_EQ(GetMacAddress(), mac);  // cached
    std::string ip = GetLocalIp();
    if (!ip.empty()) {
        int a, b, c, d;
        char end;
        EXPECT_EQ(std::sscanf(ip.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &end), 4) << ip;
    }
}

}  // namespace
