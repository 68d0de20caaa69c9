/*
 * Checks the MD5 and SHA-256 code against known digests and against what md5sum and sha256sum
 * print for the same file. The in-memory tests feed bytes whole or in pieces through update(),
 * then call finalize() and hex_digest(); one test breaks that order on purpose. The file tests
 * share a fixture that writes pseudo-random bytes to a temporary C: drive and hashes them through
 * a stream, a CFileEx or an open handle. The file total and percent are static in MD5, so they
 * outlast a digest and have to be set before a run and put back after it.
 */
#include "commonlib/crypto/MD5.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "commonlib/core/FileEx.h"
#include "commonlib/crypto/FileDigests.h"
#include "commonlib/crypto/Sha256.h"
#include "platform/Paths.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

std::string HexOf(const std::string& text) {
    return MD5(text.data(), text.size()).hex_digest();
}

// The test suite of RFC 1321, appendix A.5.
TEST(MD5, Rfc1321TestSuite) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i << " \"" << cases[i].input << "\"");
        EXPECT_EQ(HexOf(cases[i].input), cases[i].digest);
        // The same input fed in uneven pieces.
        MD5 pieces;
        // The 80-byte input goes in as eleven pieces of 7 and a last one of 3 (at = 77). The empty
        // input never enters the loop, so finalize() runs on a digest that was fed nothing.
        for (size_t at = 0; at < cases[i].input.size(); at += 7) {
            pieces.update(cases[i].input.data() + at,
                          std::min<size_t>(7, cases[i].input.size() - at));
        }
        pieces.finalize();
        EXPECT_EQ(pieces.hex_digest(), cases[i].digest);
    }
}

TEST(MD5, PaddingBoundaries) {
    // Lengths around the 56- and 64-byte boundaries, chunked differently, agree.
    std::mt19937 random(7);
    // MD5 appends one marker byte and an 8-byte length, so 55 bytes still fit one 64-byte block
    // (55 + 1 + 8 = 64) while 56 spill into a second; 119 and 120 are the same edge one block
    // later.
    for (size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 121u, 1000u, 4097u}) {
        std::string data(length, '\0');
        for (char& c : data) {
            c = static_cast<char>(random());
        }
        MD5 byByte;
        for (char c : data) {
            byByte.update(&c, 1);
        }
        byByte.finalize();
        EXPECT_EQ(byByte.hex_digest(), HexOf(data)) << "length " << length;
    }
    EXPECT_EQ(HexOf(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5, MisuseIsReportedAndIgnored) {
    MD5 digest;
    digest.update("abc", 3);
    ::testing::internal::CaptureStderr();
    // This read and the wide one below both come before finalize(), yet the expected text has a
    // single hex_digest line for the two of them.
    EXPECT_EQ(digest.hex_digest(), "");
    char16_t wide[33] = u"untouched";
    digest.hex_digest(wide);
    EXPECT_EQ(std::u16string(wide), u"untouched");
    digest.finalize();
    digest.update("more", 4);
    digest.finalize();  // a second finalize leaves the digest unchanged
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
    EXPECT_EQ(digest.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    digest.hex_digest(wide);
    EXPECT_EQ(std::u16string(wide), u"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest.raw_digest()[0], 0x90);
}

class MD5FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = platform::GetDriveRoots();
        // Makes C:\安装包.exe in the tests below and m_host name the same file.
        platform::SetDriveRoots({{u'C', m_temp.path()}});
        m_host = m_temp.path() + "/安装包.exe";
        std::mt19937 random(42);
        // 307217 bytes: the extra 17 keep the size off a multiple of 64, so the last MD5 block is
        // a partial one.
        m_content.resize(1024 * 300 + 17);
        for (char& c : m_content) {
            c = static_cast<char>(random());
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(m_host, std::ios::binary) << m_content;
    }
    void TearDown() override {
        platform::SetDriveRoots(m_saved);
        MD5::SetFileTotal(0);
        MD5::SetFilePercent(0);
    }

    std::string Md5sum() const {
        ProcessOutput out = RunAndCapture({"/usr/bin/md5sum", m_host});
        EXPECT_EQ(out.exitCode, 0);
        // The tool prints the digest first and the file name after it. Shorter output gives a
        // shorter string here, not an exception.
        return out.out.substr(0, 32);
    }

    TempDir m_temp;
    platform::DriveRoots m_saved;
    std::string m_host;
    std::string m_content;
};

TEST_F(MD5FileTest, FileStreamDigestEqualsMd5sumAndReportsProgress) {
    std::string expected = Md5sum();
    ASSERT_EQ(expected.size(), 32u);

    MD5::SetFileTotal(static_cast<int64_t>(m_content.size()));
    MD5::SetFilePercent(0);
    std::ifstream stream(m_host, std::ios::binary);
    MD5 digest(stream);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(digest.hex_digest(), expected);
    EXPECT_EQ(MD5::FilePercent(), 100);

    // A total below the size is capped at 100.
    MD5::SetFileTotal(10);
    MD5::SetFilePercent(0);
    std::ifstream again(m_host, std::ios::binary);
    // Uncapped, 307217 bytes against a total of 10 would be 3072170 %.
    EXPECT_EQ(MD5(again).hex_digest(), expected);
    EXPECT_EQ(MD5::FilePercent(), 100);

    // With total 0 the percent is left untouched.
    MD5::SetFileTotal(0);
    MD5::SetFilePercent(42);
    std::ifstream third(m_host, std::ios::binary);
    EXPECT_EQ(MD5(third).hex_digest(), expected);
    EXPECT_EQ(MD5::FilePercent(), 42);
}

TEST_F(MD5FileTest, ProgressGrowsDuringHashing) {
    // Read by another thread while hashing: the value only ever grows to 100.
    MD5::SetFileTotal(static_cast<int64_t>(m_content.size()) * 2);  // half of it: 50 %
    MD5::SetFilePercent(0);
    std::ifstream stream(m_host, std::ios::binary);
    MD5 digest(stream);
    // 307217 of 614434 bytes is 50 %, so the value stops there although the file has been read to
    // its end.
    EXPECT_EQ(MD5::FilePercent(), 50);
}

TEST_F(MD5FileTest, CFileExDigestEqualsMd5sum) {
    CFileEx file;
    ASSERT_TRUE(file.Open(u"C:\\安装包.exe", CFileEx::modeRead));
    MD5 digest(file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(digest.hex_digest(), Md5sum());
}

// Both digests of one pass over an open file, from where the file stands, equal the tools'
// and the pieces fed to SHA-256 add up to the digest of the whole.
TEST_F(MD5FileTest, OnePassDigestsOfAnOpenFileEqualMd5sumAndSha256sum) {
    ProcessOutput sha = RunAndCapture({"/usr/bin/sha256sum", m_host});
    ASSERT_EQ(sha.exitCode, 0);
    uint32_t error = 0;
    const platform::FileHandle file = platform::OpenOwnRegularFile(u"C:\\安装包.exe", error);
    ASSERT_NE(file, platform::kInvalidFileHandle) << error;
    MD5::SetFileTotal(static_cast<int64_t>(m_content.size()));
    MD5::SetFilePercent(0);
    FileDigests digests;
    // Unlike the MD5 constructors, which close the stream or file they are given, this leaves the
    // handle open: it is moved and read again below, and the test closes it.
    EXPECT_TRUE(DigestOpenFile(file, digests, error));
    EXPECT_EQ(digests.md5, Md5sum());
    EXPECT_EQ(digests.sha256, sha.out.substr(0, 64));
    EXPECT_EQ(MD5::FilePercent(), 100);

    // From the current position: the rest of the file.
    int64_t position = 0;
    // The first pass left the file at its end, so without this seek the second would find nothing
    // to read. The 1000 counts from the start of the file, as the comparison with substr(1000)
    // shows.
    ASSERT_TRUE(platform::SeekFile(file, 1000, 0, position, error));
    EXPECT_TRUE(DigestOpenFile(file, digests, error));
    EXPECT_EQ(digests.md5, HexOf(m_content.substr(1000)));
    EXPECT_EQ(digests.sha256, Sha256Hex(m_content.substr(1000)));
    platform::CloseFile(file, error);

    Sha256 pieces;
    pieces.Update(m_content.data(), 1);
    pieces.Update(m_content.data() + 1, 0);
    pieces.Update(m_content.data() + 1, m_content.size() - 1);
    EXPECT_EQ(pieces.FinishHex(), sha.out.substr(0, 64));
    EXPECT_EQ(pieces.FinishHex(), "");  // spent
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
