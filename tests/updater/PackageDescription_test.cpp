// The package description file: its name, bytes and the values read back from it.
#include "app/Updater/PackageDescription.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

class PackageFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        platform::SetDriveRoots({{u'C', m_dir.path()}});
    }
    void TearDown() override { platform::ReloadDriveRoots(); }

    std::string HostBytes(const std::string& name) {
        std::ifstream in(m_dir.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Writes and reads body in C:\, then deletes the file as the update module does.
    PackageDescription RoundTrip(const std::string& body) {
        PackageDescription package;
        int32_t kind = 0, code = 0;
        std::u16string path = PackageFilePath(u"C:", 1700000000);
        EXPECT_TRUE(WriteAndReadPackage(path, body, package, kind, code));
        EXPECT_EQ(0, kind);
        EXPECT_TRUE(DeleteFileRetry(path, 0));
        EXPECT_FALSE(PathExists(path));
        return package;
    }

    TempDir m_dir;
};

TEST_F(PackageFile, NameTakesTheLowThirtyTwoBitsAsASignedNumber) {
    EXPECT_EQ(u"D:\\Games\\kxinstall_1700000000.ini", PackageFilePath(u"D:\\Games", 1700000000));
    EXPECT_EQ(u"D:\\kxinstall_-1.ini", PackageFilePath(u"D:", 0x1FFFFFFFFLL));
}

TEST_F(PackageFile, ReadsEveryKeyAndSslUrlWinsOverUrl) {
    PackageDescription p = RoundTrip(
        "[Install]\r\nUrl=http://dl.localhost/a.exe\r\nmurl=http://m.localhost/a.exe\r\n"
        "Size=123456789012\r\nMd5=0123456789ABCDEF0123456789abcdef\r\nVersion=2.1.600\r\n"
        "ThirdCDNHost=cdn.localhost\r\nThirdCDNMinSpeed=51200\r\n"
        "SSLUrl=https://dl.localhost/a.exe\r\n");
    EXPECT_EQ(u"https://dl.localhost/a.exe", p.url);
    EXPECT_EQ(u"https://dl.localhost/a.exe", p.sslUrl);
    EXPECT_EQ(u"http://m.localhost/a.exe", p.murl);
    EXPECT_EQ(123456789012LL, p.size);
    EXPECT_EQ(u"0123456789ABCDEF0123456789abcdef", p.md5);
    EXPECT_EQ(u"2.1.600", p.version);
    EXPECT_EQ(u"cdn.localhost", p.thirdCdnHost);
    EXPECT_EQ(51200, p.thirdCdnMinSpeed);
}

TEST_F(PackageFile, WithoutSslUrlTheUrlStaysAndMinSpeedDefaultsToZero) {
    PackageDescription p = RoundTrip("[Install]\nUrl=http://dl.localhost/a.exe\nSize=10\n");
    EXPECT_EQ(u"http://dl.localhost/a.exe", p.url);
    EXPECT_EQ(u"", p.sslUrl);
    EXPECT_EQ(10, p.size);
    EXPECT_EQ(0, p.thirdCdnMinSpeed);
    EXPECT_EQ(u"", p.md5);
}

TEST_F(PackageFile, ABodyThatIsNotIniGivesAnEmptyPackageAndSuccess) {
    PackageDescription p = RoundTrip("<html><body>502 Bad Gateway</body></html>");
    EXPECT_EQ(u"", p.url);
    EXPECT_EQ(0, p.size);
    EXPECT_EQ(u"", p.md5);
    EXPECT_EQ(u"", p.version);
    EXPECT_EQ(0, p.thirdCdnMinSpeed);
}

TEST_F(PackageFile, IsUtf16LeWithByteOrderMarkAndRoundTripsChineseText) {
    const std::string body = "[Install]\nVersion=2.1.600\nThirdCDNHost=下载.测试\n";
    PackageDescription package;
    int32_t kind = 0, code = 0;
    ASSERT_TRUE(WriteAndReadPackage(u"C:\\kxinstall_5.ini", body, package, kind, code));
    EXPECT_EQ(u"下载.测试", package.thirdCdnHost);

    std::string bytes = HostBytes("kxinstall_5.ini");
    std::u16string wide = Utf8ToWide(body);
    ASSERT_EQ(2 + wide.size() * 2, bytes.size());
    EXPECT_EQ('\xFF', bytes[0]);
    EXPECT_EQ('\xFE', bytes[1]);
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                              static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
        ASSERT_EQ(wide[i], unit) << "unit " << i;
    }
}

TEST_F(PackageFile, AFolderThatCannotBeWrittenFailsWithKindOneAndTheOpenError) {
    PackageDescription package;
    package.version = u"kept";
    int32_t kind = 0, code = 0;
    EXPECT_FALSE(WriteAndReadPackage(u"C:\\missing\\kxinstall_1.ini", "[Install]\nVersion=1.0.0\n",
                                     package, kind, code));
    EXPECT_EQ(1, kind);
    EXPECT_EQ(3, code);  // ERROR_PATH_NOT_FOUND
    EXPECT_EQ(u"kept", package.version);
}

TEST_F(PackageFile, TwoRepliesInOneSecondReuseTheNameInTurn) {
    EXPECT_EQ(u"1.0.0", RoundTrip("[Install]\nVersion=1.0.0\n").version);
    EXPECT_EQ(u"2.0.0", RoundTrip("[Install]\nVersion=2.0.0\n").version);
}

}  // namespace
