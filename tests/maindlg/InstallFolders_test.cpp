// Path rules of the install folder.
#include <gtest/gtest.h>

#include "app/MainDlg/InstallFolders.h"

namespace {

using namespace install_folders;

// Checks the install folder's path helpers on literal strings; the tests create none of these
// folders. Forward slashes are accepted but results use backslashes, and a trailing separator
// makes no difference.
TEST(InstallFoldersTest, SideBySideNames) {
    // The last part is replaced by the product name plus the number, so Other becomes
    // NorvoKorvane4242. If that is the install folder itself, _new is added to keep the two apart.
    struct Case {
        const char16_t* installPath;
        const char16_t* expected;
    } cases[] = {
        {u"D:\\Games\\NorvoKorvane", u"D:\\Games\\NorvoKorvane4242"},
        {u"D:\\Games\\NorvoKorvane4242", u"D:\\Games\\NorvoKorvane4242_new"},
        {u"D:\\Games\\NorvoKorvane4242\\", u"D:\\Games\\NorvoKorvane4242_new"},
        {u"D:/Games/Other", u"D:\\Games\\NorvoKorvane4242"},
        {u"Games", u"Games\\NorvoKorvane4242"},  // no folder part: the name goes inside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, SideBySideFolder(c.installPath, 4242));
    }
}

TEST(InstallFoldersTest, BrowsedFolderGetsTheProductFolder) {
    EXPECT_EQ(u"E:\\NorvoKorvane", BrowsedFolder(u"E:\\", false));
    EXPECT_EQ(u"E:\\Games\\NorvoKorvane", BrowsedFolder(u"E:\\Games", false));
    EXPECT_EQ(u"E:\\Games\\Korvane外部测试端", BrowsedFolder(u"E:\\Games\\", true));
    // Nothing is left once the separator is stripped, so no product folder is added.
    EXPECT_EQ(u"", BrowsedFolder(u"\\", false));
}

TEST(InstallFoldersTest, FolderPartAndSameFolder) {
    EXPECT_EQ(u"C:\\Games", FolderPart(u"C:/Games/NorvoLauncher.exe"));
    EXPECT_EQ(u"C:\\Games", FolderPart(u"C:\\Games\\X\\"));
    EXPECT_EQ(u"", FolderPart(u"NorvoLauncher.exe"));
    EXPECT_TRUE(SameFolder(u"C:\\Games\\Norvo\\", u"c:/games/norvo"));
    // A shared prefix is not enough for a match.
    EXPECT_FALSE(SameFolder(u"C:\\Games\\Norvo", u"C:\\Games\\Norvo2"));
}

}  // namespace
