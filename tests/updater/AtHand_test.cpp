// What lies beside the program: which file may be the package, the copy that is taken only
// when its bytes are the package's, and the script read with the cap of a fetched one.
#include "app/Updater/AtHand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>

#include "app/Updater/ScriptCheck.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

// Maps C: to a temporary folder, with stick as the folder beside the program and staging as the
// place copies go to. m_bytes is the package's content and m_package describes it, so a test
// alters one file at a time and sees whether it is still accepted.
class AtHandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        platform::SetDriveRoots({{u'C', m_dir.path()}});
        std::filesystem::create_directories(m_dir.path() + "/stick");
        std::filesystem::create_directories(m_dir.path() + "/staging");
        // Two full hash blocks and a tail of 333 bytes. The tests need a second block whose hash
        // can be falsified and a short last block.
        m_bytes.resize(static_cast<size_t>(kBlockHashBytes) * 2 + 333);
        for (size_t i = 0; i < m_bytes.size(); ++i) {
            // Runs 0, 7, 14 and so on, wrapping at 253, so neighbouring bytes differ and content
            // shifted by one byte does not match.
            m_bytes[i] = static_cast<char>(i * 7 % 253);
        }
        m_package.url = u"http://127.0.0.1:9/pkg/Setup-2.1.600.exe?x=1";
        m_package.size = static_cast<int64_t>(m_bytes.size());
        m_package.md5 = Utf8ToWide(MD5(m_bytes.data(), m_bytes.size()).hex_digest());
        m_package.sha256 = Utf8ToWide(Sha256Hex(m_bytes));
    }
    // The drive roots are set for the whole process; without this, later tests would find C: in a
    // folder that is gone.
    void TearDown() override { platform::ReloadDriveRoots(); }

    void Write(const std::string& relative, const std::string& bytes) {
        std::ofstream(m_dir.path() + "/" + relative, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) {
        return ReadFileBytes(m_dir.path() + "/" + relative);
    }

    // Copies C:\stick\<name> to C:\staging\nvinstaller.exe; whether it was taken.
    bool Copy(const std::string& name, std::optional<BlockHashes> hashes) {
        // Declared before the copy, as is lastCopied: both are captured by reference, and locals
        // are destroyed in reverse order, so they outlive the copy that calls back into them.
        std::promise<bool> matched;
        std::future<bool> done = matched.get_future();
        int64_t lastCopied = 0;
        PackageCopy copy(
            u"C:\\stick\\" + Utf8ToWide(name), u"C:\\staging\\nvinstaller.exe", m_package,
            std::move(hashes), [&](int64_t, int64_t copied) { lastCopied = copied; },
            [&](bool taken) { matched.set_value(taken); });
        // A copy that never reports is a failure here instead of an endless wait in get().
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the copy did not end";
            return false;
        }
        // Read only once the result has arrived. The bound also holds for a source one byte longer
        // than the package.
        EXPECT_LE(lastCopied, m_package.size);
        return done.get();
    }

    TempDir m_dir;
    std::string m_bytes;
    PackageDescription m_package;
};

TEST_F(AtHandTest, ThePackageIsNvinstallerOrTheLastPartOfItsUrlWithItsSize) {
    EXPECT_EQ(u"", FindPackageAtHand(u"C:\\stick", m_package));
    Write("stick/Setup-2.1.600.exe", m_bytes);
    EXPECT_EQ(u"C:\\stick\\Setup-2.1.600.exe", FindPackageAtHand(u"C:\\stick", m_package));
    // With both names present and both of the right size, nvinstaller.exe wins. The other name is
    // the last part of the URL without its query ?x=1.
    Write("stick/nvinstaller.exe", m_bytes);
    EXPECT_EQ(u"C:\\stick\\nvinstaller.exe", FindPackageAtHand(u"C:\\stick", m_package));
    // Another size is not the package, whatever its name.
    Write("stick/nvinstaller.exe", m_bytes + "x");
    Write("stick/Setup-2.1.600.exe", m_bytes.substr(1));
    EXPECT_EQ(u"", FindPackageAtHand(u"C:\\stick", m_package));
}

// Taken only when every byte is the package's; a copy not taken is removed again.
TEST_F(AtHandTest, TheCopyIsTakenOnlyWhenItsBytesAreThePackages) {
    std::string changedLate = m_bytes;
    // Five bytes from the end lies in the 333-byte tail. The size stays right, so only hashing
    // through to the last byte can tell.
    changedLate[changedLate.size() - 5] ^= 1;
    const BlockHashes hashes = HashBlocks(m_bytes);
    BlockHashes otherHashes = hashes;
    // The file itself stays correct and only the second block's hash is wrong; block hashes that
    // are given must match too.
    otherHashes.blocks[1][0] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        std::optional<BlockHashes> hashes;
        bool taken;
    } rows[] = {
        {"the package", m_bytes, std::nullopt, true},
        {"the package, with its block hashes", m_bytes, hashes, true},
        {"a byte changed in the last block", changedLate, std::nullopt, false},
        {"a byte changed, with block hashes", changedLate, hashes, false},
        {"block hashes of another file", m_bytes, otherHashes, false},
        {"one byte short", m_bytes.substr(1), std::nullopt, false},
        {"one byte more", m_bytes + "x", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write("stick/nvinstaller.exe", row.bytes);
        EXPECT_EQ(row.taken, Copy("nvinstaller.exe", row.hashes));
        // The rows share one target name. The third row starts with the copy taken by the second
        // still in staging, so a refusal must leave nothing there, not even an older good copy.
        EXPECT_EQ(row.taken, std::filesystem::exists(m_dir.path() + "/staging/nvinstaller.exe"));
        if (row.taken) {
            // Compared inside EXPECT_TRUE so that a failure does not print the whole binary
            // content.
            EXPECT_TRUE(Read("staging/nvinstaller.exe") == m_bytes);
        }
    }
    // A missing source must also report false; silence would run into the time limit in Copy.
    EXPECT_FALSE(Copy("missing.exe", std::nullopt));
}

TEST_F(AtHandTest, TheScriptBesideTheProgramHasTheCapOfAFetchedOne) {
    std::string body;
    EXPECT_FALSE(ReadScriptAtHand(u"C:\\stick\\nvminiinstall.txt", body));
    Write("stick/nvminiinstall.txt", "[Install]\r\nVersion=2.1.600\r\n");
    ASSERT_TRUE(ReadScriptAtHand(u"C:\\stick\\nvminiinstall.txt", body));
    EXPECT_EQ("[Install]\r\nVersion=2.1.600\r\n", body);
    // The cap is inclusive: exactly kMaxScriptBytes is read, one byte more is refused. A body
    // without a section or key is still accepted, as reading does not judge the content.
    Write("stick/nvminiinstall.txt", std::string(static_cast<size_t>(kMaxScriptBytes), ';'));
    EXPECT_TRUE(ReadScriptAtHand(u"C:\\stick\\nvminiinstall.txt", body));
    Write("stick/nvminiinstall.txt", std::string(static_cast<size_t>(kMaxScriptBytes) + 1, ';'));
    EXPECT_FALSE(ReadScriptAtHand(u"C:\\stick\\nvminiinstall.txt", body));
}

// What another user could have put beside the program, or changed there, is ignored at once:
// the script, the package found by its size, and a package swapped for something else after
// that check. A pipe is never waited on.
TEST_F(AtHandTest, WhatAnotherUserCouldHavePutThereIsIgnored) {
    // Giving a file to another user needs root, so that case is skipped for an ordinary user.
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Creates the doubtful entry at a host path that must be free: mkfifo and create_symlink
        // both fail on a name already in use.
        std::function<void(const std::string& path)> arrange;
    };
    const std::string bytes = m_bytes;
    const Case cases[] = {
        {"a pipe", false, [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); }},
        {"writable by others", false,
         [&](const std::string& p) {
             std::ofstream(p, std::ios::binary) << bytes;
             // Set after creation because the umask would take the write bits away from a new
             // file.
             ASSERT_EQ(0, chmod(p.c_str(), 0666));
         }},
        {"a link to the user's own file", false,
         [&](const std::string& p) {
             // The target is the user's own file with the package's exact bytes, so only the link
             // itself can be the reason for refusing it.
             std::ofstream(m_dir.path() + "/own", std::ios::binary) << bytes;
             std::filesystem::create_symlink(m_dir.path() + "/own", p);
         }},
        {"another user's", true,
         [&](const std::string& p) {
             std::ofstream(p, std::ios::binary) << bytes;
             ASSERT_EQ(0, chown(p.c_str(), 54321, 54321));
         }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.path() + "/stick");
        std::filesystem::create_directories(m_dir.path() + "/stick");
        // Covers all three reads of the case. Opening a pipe for reading normally blocks until a
        // writer comes, and none ever does here.
        const auto started = std::chrono::steady_clock::now();
        c.arrange(m_dir.path() + "/stick/nvminiinstall.txt");
        std::string body = "untouched";
        EXPECT_FALSE(ReadScriptAtHand(u"C:\\stick\\nvminiinstall.txt", body));
        c.arrange(m_dir.path() + "/stick/nvinstaller.exe");
        EXPECT_EQ(u"", FindPackageAtHand(u"C:\\stick", m_package));
        // The package passed its size check, then something else took its name.
        std::filesystem::remove(m_dir.path() + "/stick/Setup-2.1.600.exe");
        Write("stick/Setup-2.1.600.exe", m_bytes);
        // The refused nvinstaller.exe is still in the folder, so this also shows that the search
        // goes on to the name from the URL.
        ASSERT_EQ(u"C:\\stick\\Setup-2.1.600.exe", FindPackageAtHand(u"C:\\stick", m_package));
        std::filesystem::remove(m_dir.path() + "/stick/Setup-2.1.600.exe");
        c.arrange(m_dir.path() + "/stick/Setup-2.1.600.exe");
        // The earlier size check says nothing about what has the name now, so the copy has to
        // judge the file it opens.
        EXPECT_FALSE(Copy("Setup-2.1.600.exe", std::nullopt));
        EXPECT_FALSE(std::filesystem::exists(m_dir.path() + "/staging/nvinstaller.exe"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
}

}  // namespace
