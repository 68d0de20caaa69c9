// The package description: the values read from a script's bytes, and the record file.
#include "app/Updater/PackageDescription.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

TEST(PackageDescription, ReadsEveryKeyAndSslUrlWinsOverUrl) {
    PackageDescription p = ParsePackage(
        "[Install]\r\nUrl=http://dl.localhost/a.exe\r\nmurl=http://m.localhost/a.exe\r\n"
        "Size=123456789012\r\nMd5=0123456789ABCDEF0123456789abcdef\r\nVersion=2.1.600\r\n"
        "ThirdCDNHost=cdn.localhost\r\nThirdCDNMinSpeed=51200\r\n"
        "SSLUrl=https://dl.localhost/a.exe\r\nSha256=ab\r\nIssued=2026-01-01T00:00:00Z\r\n"
        "Expires=2026-02-01T00:00:00Z\r\nChannel=release\r\nBlockHashes=a.exe.blockhashes\r\n"
        "BlockHashesSha256=cd\r\nChunkMap=a.exe.chunkmap\r\nChunkMapSha256=ef\r\n");
    // Both keys are present: url takes the SSLUrl value, and the plain Url is not kept in any
    // field.
    EXPECT_EQ(u"https://dl.localhost/a.exe", p.url);
    EXPECT_EQ(u"https://dl.localhost/a.exe", p.sslUrl);
    EXPECT_EQ(u"http://m.localhost/a.exe", p.murl);
    // Larger than 32 bits can hold, so a narrower conversion anywhere on the way would show here.
    EXPECT_EQ(123456789012LL, p.size);
    // Values are kept as written: the mixed case of the MD5 stays, and below even the two-digit
    // Sha256 is taken without a length check.
    EXPECT_EQ(u"0123456789ABCDEF0123456789abcdef", p.md5);
    EXPECT_EQ(u"2.1.600", p.version);
    EXPECT_EQ(u"cdn.localhost", p.thirdCdnHost);
    EXPECT_EQ(51200, p.thirdCdnMinSpeed);
    EXPECT_EQ(u"ab", p.sha256);
    EXPECT_EQ(u"2026-01-01T00:00:00Z", p.issued);
    EXPECT_EQ(u"2026-02-01T00:00:00Z", p.expires);
    EXPECT_EQ(u"release", p.channel);
    EXPECT_EQ(u"a.exe.blockhashes", p.blockHashes);
    EXPECT_EQ(u"cd", p.blockHashesSha256);
    EXPECT_EQ(u"a.exe.chunkmap", p.chunkMap);
    EXPECT_EQ(u"ef", p.chunkMapSha256);
}

TEST(PackageDescription, FollowsTheIniRulesOfTheSystemReader) {
    // LF line ends, spaces, quotes, another case, a later duplicate, another section, UTF-8.
    PackageDescription p = ParsePackage(
        "[Other]\nUrl=http://wrong.localhost/\n[ install ]\n  url = \"http://dl.localhost/a.exe\"\n"
        "Size=10\nsize=20\nThirdCDNHost=下载.测试\n");
    // Section and key match regardless of case and of the spaces around them, and the quotes are
    // removed. The Url under [Other] is not picked up although it comes first.
    EXPECT_EQ(u"http://dl.localhost/a.exe", p.url);
    // With no SSLUrl in the script, url above is the plain Url and this field stays empty.
    EXPECT_EQ(u"", p.sslUrl);
    // The first of two equal keys wins, also when they differ in case: Size=10 counts and size=20
    // is ignored.
    EXPECT_EQ(10, p.size);
    EXPECT_EQ(0, p.thirdCdnMinSpeed);
    EXPECT_EQ(u"下载.测试", p.thirdCdnHost);
    // Each value is cut as the reader's buffer of 2048 characters cuts it.
    EXPECT_EQ(2047u, ParsePackage("[Install]\nUrl=" + std::string(5000, 'u')).url.size());
}

TEST(PackageDescription, ABodyThatIsNotIniGivesAnEmptyPackage) {
    // Parsing has no error result. A caller recognises such a reply by its empty fields and zero
    // numbers.
    PackageDescription p = ParsePackage("<html><body>502 Bad Gateway</body></html>");
    EXPECT_EQ(u"", p.url);
    EXPECT_EQ(0, p.size);
    EXPECT_EQ(u"", p.md5);
    EXPECT_EQ(u"", p.version);
    EXPECT_EQ(0, p.thirdCdnMinSpeed);
}

// Records are written through C: paths and read back as raw host bytes, so the encoding on the
// disk is checked without the project's own reader.
class PackageRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        platform::SetDriveRoots({{u'C', m_dir.path()}});
    }
    void TearDown() override { platform::ReloadDriveRoots(); }

    std::string HostBytes(const std::string& name) {
        return ReadFileBytes(m_dir.path() + "/" + name);
    }

    TempDir m_dir;
};

TEST_F(PackageRecord, NameTakesTheLowThirtyTwoBitsAsASignedNumber) {
    EXPECT_EQ(u"D:\\Games\\kxinstall_1700000000.ini", PackageFilePath(u"D:\\Games", 1700000000));
    // The low 32 bits of 0x1FFFFFFFF are 0xFFFFFFFF, which is -1 as a signed number. The bare
    // drive D: gets its backslash added.
    EXPECT_EQ(u"D:\\kxinstall_-1.ini", PackageFilePath(u"D:", 0x1FFFFFFFFLL));
}

TEST_F(PackageRecord, IsUtf16LeWithByteOrderMarkAndRoundTripsChineseText) {
    const std::string body = "[Install]\nVersion=2.1.600\nThirdCDNHost=下载.测试\n";
    int32_t kind = 0, code = 0;
    ASSERT_TRUE(WritePackageRecord(u"C:\\kxinstall_5.ini", body, kind, code));
    EXPECT_EQ(0, kind);

    std::string bytes = HostBytes("kxinstall_5.ini");
    std::u16string wide = Utf8ToWide(body);
    // Two bytes for the mark and two for each UTF-16 unit. The exact size also shows that line
    // feeds are not expanded to CR LF.
    ASSERT_EQ(2 + wide.size() * 2, bytes.size());
    EXPECT_EQ('\xFF', bytes[0]);
    EXPECT_EQ('\xFE', bytes[1]);
    for (size_t i = 0; i < wide.size(); ++i) {
        // Low byte first. The casts to unsigned char keep bytes from 0x80 up, common in the
        // Chinese text, from being sign-extended and spoiling the other half.
        char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                              static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
        ASSERT_EQ(wide[i], unit) << "unit " << i;
    }
    // Two replies in one second take the name in turn: each record is deleted after use.
    EXPECT_TRUE(DeleteFileRetry(u"C:\\kxinstall_5.ini", 0));
    EXPECT_TRUE(WritePackageRecord(u"C:\\kxinstall_5.ini", body, kind, code));
}

// What is already at the name is never written through: a file someone left there, a link to
// a file elsewhere, a missing folder. Each fails with kind 1 and the system error code.
TEST_F(PackageRecord, WritesOnlyANewFile) {
    const std::string elsewhere = m_dir.path() + "/elsewhere.ini";
    std::ofstream(elsewhere) << "[Install]\nVersion=9.9.9\n";
    std::ofstream(m_dir.path() + "/kxinstall_1.ini") << "left";
    std::filesystem::create_symlink(elsewhere, m_dir.path() + "/kxinstall_2.ini");
    // The target does not exist, so a write that followed the link would create gone.ini; the last
    // check looks for that.
    std::filesystem::create_symlink(m_dir.path() + "/gone.ini", m_dir.path() + "/kxinstall_3.ini");
    const struct {
        const char16_t* path;
        int32_t code;
    } rows[] = {
        {u"C:\\kxinstall_1.ini", 80},          // ERROR_FILE_EXISTS
        {u"C:\\kxinstall_2.ini", 80},          // a link to a file
        {u"C:\\kxinstall_3.ini", 80},          // a dangling link
        {u"C:\\missing\\kxinstall_1.ini", 3},  // ERROR_PATH_NOT_FOUND
    };
    for (const auto& row : rows) {
        // Fresh for each row, so values left by the row before cannot satisfy the checks.
        int32_t kind = 0, code = 0;
        EXPECT_FALSE(WritePackageRecord(row.path, "[Install]\nVersion=1.0.0\n", kind, code))
            << WideToUtf8(row.path);
        EXPECT_EQ(1, kind) << WideToUtf8(row.path);
        EXPECT_EQ(row.code, code) << WideToUtf8(row.path);
    }
    // An error code alone would not prove that nothing was written: the link's target and the file
    // left at the name must both keep their old content.
    EXPECT_EQ("[Install]\nVersion=9.9.9\n", HostBytes("elsewhere.ini"));
    EXPECT_EQ("left", HostBytes("kxinstall_1.ini"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/gone.ini"));
}

}  // namespace
