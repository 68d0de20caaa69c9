#include "commonlib/util/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/CurrentProcess.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// C: is a fresh temporary folder for every test.
class FileUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path Host("x") would become "/x", at the root of the real disk. The fatal
        // assertion keeps the test body from running in that case.
        ASSERT_FALSE(m_temp.path().empty());
        // The old map has to be read before the next line replaces it, because TearDown puts it
        // back.
        m_saved = platform::GetDriveRoots();
        // Q: is left out of the map, so the tests use it as the drive that does not exist.
        platform::SetDriveRoots({{u'C', m_temp.path()}});
    }
    void TearDown() override {
        platform::SetDriveRoots(m_saved);
        // A folder cached under this test's map could name a drive the restored map lacks, such as
        // E:, so it must not reach the next test.
        ClearExeDirCacheForTesting();
    }

    // Gives the host's view of a file the tested code knows by drive path: Host("a/b") is C:\a\b.
    // The argument takes forward slashes and no leading one.
    std::string Host(const std::string& relative) const { return m_temp.path() + "/" + relative; }

    void WriteHost(const std::string& relative, const std::string& content) const {
        fs::create_directories(fs::path(Host(relative)).parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any tested function opens it. Existing content is replaced.
        std::ofstream(Host(relative), std::ios::binary) << content;
    }

    std::string ReadHost(const std::string& relative) const {
        return ReadFileBytes(Host(relative));
    }

    // Drops the write bit for owner, group and others, which the platform layer reports as
    // readOnly. The parent folder stays writable, so POSIX alone would still allow a delete or a
    // rename over the file; the refusals tested below come from the platform layer.
    void MakeReadOnly(const std::string& relative) const {
        fs::permissions(Host(relative),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    TempDir m_temp;
    // The drive map that was in force before the test.
    platform::DriveRoots m_saved;
};

struct TextCase {
    std::u16string input;
    std::u16string expected;
};

// Slashes of both kinds become single backslashes and trailing ones are dropped, so "C:/a//b\\c\"
// gives "C:\a\b\c". A drive root therefore ends as "C:" and a lone backslash as an empty string.
TEST(NormalizePath, Table) {
    const TextCase cases[] = {
        {u"C:/a//b\\\\c\\", u"C:\\a\\b\\c"},
        {u"\\\\server\\share\\x", u"\\server\\share\\x"},  // a leading double becomes single
        {u"C:\\", u"C:"},
        {u"C:\\\\\\", u"C:"},
        {u"", u""},
        {u"\\", u""},
        {u"file.txt", u"file.txt"},
        {u"C:\\下载\\安装包.exe", u"C:\\下载\\安装包.exe"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(NormalizePath(cases[i].input), cases[i].expected);
    }
}

// A trailing slash does not count as an empty last piece: "C:/a//b/" has the parent "C:\a", not
// "C:\a\b". A drive root has nothing above it and gives an empty string, which is also the answer
// for a bare name.
TEST(GetParentDir, Table) {
    const TextCase cases[] = {
        {u"C:\\a\\b\\file.txt", u"C:\\a\\b"},
        {u"C:/a//b/", u"C:\\a"},
        {u"C:\\file.txt", u"C:"},
        {u"C:\\", u""},
        {u"file.txt", u""},  // a bare file name has no parent
        {u"", u""},
        {u"C:\\下载\\安装包.exe", u"C:\\下载"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(GetParentDir(cases[i].input), cases[i].expected);
    }
}

// The last piece is taken after trailing slashes are ignored, so "C:/a/b/" gives "b". For a drive
// root the drive itself is the name, while GetParentDir gives an empty string for it.
TEST(GetFileName, Table) {
    const TextCase cases[] = {
        {u"C:\\a\\b\\file.txt", u"file.txt"},
        {u"C:/a/b/", u"b"},
        {u"file.txt", u"file.txt"},  // a bare file name is its own name
        {u"C:\\", u"C:"},
        {u"", u""},
        {u"C:\\下载\\安装包.exe", u"安装包.exe"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(GetFileName(cases[i].input), cases[i].expected);
    }
}

struct BoolCase {
    std::u16string input;
    bool expected;
};

// Either a letter with a colon or a leading double backslash makes a path absolute. A single
// leading backslash is not enough because it names no drive, and "1:" fails because a digit is not
// a drive letter.
TEST(IsAbsolutePath, Table) {
    const BoolCase cases[] = {
        {u"C:\\a", true},  {u"c:", true},    {u"\\\\server\\share", true},
        {u"\\a", false},   {u"a\\b", false}, {u"", false},
        {u"1:\\a", false}, {u"C", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(IsAbsolutePath(cases[i].input), cases[i].expected);
    }
}

// Stricter than IsAbsolutePath: a drive letter is required, so a network share is refused. A
// forward slash is refused too, although NormalizePath would convert it, so the order in which a
// caller uses the two matters. A colon may stand only directly after the drive letter.
TEST(IsValidInstallPath, Table) {
    const BoolCase cases[] = {
        {u"C:", true},
        {u"C:\\", true},
        {u"D:\\Games\\Norvo网络\\NorvoKorvane", true},
        {u"C:\\Ga?mes", false},  // a "?" in a folder name
        {u"C:\\a*b", false},
        {u"C:\\a<b", false},
        {u"C:\\a>b", false},
        {u"C:\\a|b", false},
        {u"C:\\a\"b", false},
        {u"C:\\a:b", false},
        {u"C:\\a/b", false},
        {u"C:\\a\\\\b", true},  // an empty piece holds nothing forbidden
        {u"C", false},
        {u"CC:\\a", false},
        {u"\\\\server\\share", false},
        {u"", false},
        {u"Games\\X", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(IsValidInstallPath(cases[i].input), cases[i].expected);
    }
}

// Folders that already exist count as success, including the drive root itself, so a caller may
// repeat the call freely.
TEST_F(FileUtilsTest, CreateDirByKxCreatesEveryMissingFolder) {
    EXPECT_TRUE(CreateDirByKx(u"C:\\a\\b\\c"));
    EXPECT_TRUE(fs::is_directory(Host("a/b/c")));
    EXPECT_TRUE(CreateDirByKx(u"C:/a/b/c/d/"));  // again, forward slashes, trailing slash
    EXPECT_TRUE(fs::is_directory(Host("a/b/c/d")));
    EXPECT_TRUE(CreateDirByKx(u"C:\\下载\\游戏"));
    EXPECT_TRUE(fs::is_directory(Host("下载/游戏")));
    EXPECT_TRUE(CreateDirByKx(u"C:"));
    EXPECT_TRUE(CreateDirByKx(u"C:\\"));

    // None of these names a drive letter, so there is no place to create them.
    const std::u16string refused[] = {u"", u"\\\\server\\share\\x", u"rel\\x", u"\\x\\y"};
    for (const auto& path : refused) {
        EXPECT_FALSE(CreateDirByKx(path));
    }
    // A file in the way, and an unmapped drive, fail (and are logged).
    WriteHost("file", "x");
    EXPECT_FALSE(CreateDirByKx(u"C:\\file\\sub"));
    EXPECT_FALSE(CreateDirByKx(u"Q:\\x"));
    // Listing the root shows that the refused calls left no stray folder behind, such as "rel" or
    // "x".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_temp.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. After a byte-wise sort the Chinese name comes last,
    // since its UTF-8 bytes are above the ASCII range.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "file", "下载"}));
}

// One read-only file is enough to make a plain delete fail, so DeleteDir has to deal with that
// attribute on its way through the tree. The path is accepted with or without a trailing
// backslash.
TEST_F(FileUtilsTest, DeleteDirRemovesTheTreeWithReadOnlyFiles) {
    WriteHost("tree/a.txt", "a");
    WriteHost("tree/sub/b.txt", "b");
    WriteHost("tree/sub/深/中文.txt", "c");
    WriteHost("tree/ro.txt", "r");
    MakeReadOnly("tree/ro.txt");
    fs::create_directories(Host("tree/empty"));
    // A link to a folder outside the tree is removed, not followed.
    WriteHost("outside/keep.txt", "keep");
    fs::create_directory_symlink(Host("outside"), Host("tree/link"));

    EXPECT_TRUE(DeleteDir(u"C:\\tree\\"));
    EXPECT_FALSE(fs::exists(Host("tree")));
    EXPECT_EQ(ReadHost("outside/keep.txt"), "keep");

    WriteHost("noslash/x.txt", "x");
    EXPECT_TRUE(DeleteDir(u"C:\\noslash"));
    EXPECT_FALSE(fs::exists(Host("noslash")));

    // A folder that is already gone counts as deleted. Paths made only of slashes also return true
    // but must remove nothing, which the surviving file outside the tree confirms.
    EXPECT_TRUE(DeleteDir(u"C:\\missing\\"));
    EXPECT_TRUE(DeleteDir(u"\\"));
    EXPECT_TRUE(DeleteDir(u"/"));
    EXPECT_TRUE(fs::exists(Host("outside/keep.txt")));
}

TEST_F(FileUtilsTest, CreateEmptyFileMakesParentsAndTruncates) {
    EXPECT_TRUE(CreateEmptyFile(u"C:\\p\\q\\empty.bin"));
    EXPECT_EQ(fs::file_size(Host("p/q/empty.bin")), 0u);
    WriteHost("full.bin", "content");
    // An existing file is emptied rather than refused: the 7 bytes of "content" become 0.
    EXPECT_TRUE(CreateEmptyFile(u"C:\\full.bin"));
    EXPECT_EQ(fs::file_size(Host("full.bin")), 0u);
    fs::create_directory(Host("folder"));
    EXPECT_FALSE(CreateEmptyFile(u"C:\\folder"));
    EXPECT_FALSE(CreateEmptyFile(u"Q:\\x.bin"));
}

// The second argument counts the retries after the first attempt, so 0 means one attempt and 2
// means three.
TEST_F(FileUtilsTest, DeleteFileRetry) {
    using Clock = std::chrono::steady_clock;
    // A missing file: true without any attempt (and without sleeping).
    auto start = Clock::now();
    EXPECT_TRUE(DeleteFileRetry(u"C:\\missing.bin", 3));
    // The limit lies below the 101 ms second wait, so a loop that kept retrying on a missing file
    // would be noticed.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

    WriteHost("del.bin", "x");
    EXPECT_TRUE(DeleteFileRetry(u"C:\\del.bin", 0));
    EXPECT_FALSE(fs::exists(Host("del.bin")));

    // A read-only file cannot be deleted (Windows semantics): 3 attempts, sleeping 1 and
    // 101 ms between them, none after the last.
    WriteHost("ro.bin", "x");
    MakeReadOnly("ro.bin");
    start = Clock::now();
    EXPECT_FALSE(DeleteFileRetry(u"C:\\ro.bin", 2));
    auto took = Clock::now() - start;
    // The lower bound is the sum of the two waits, 1 + 101 ms. The upper bound leaves 200 ms for a
    // slow machine; if the waits go on growing by 100 ms, a third one of 201 would bring the sum
    // to 303 and exceed it.
    EXPECT_GE(took, std::chrono::milliseconds(102));
    EXPECT_LT(took, std::chrono::milliseconds(200 + 102));
    EXPECT_TRUE(fs::exists(Host("ro.bin")));

    start = Clock::now();
    EXPECT_FALSE(DeleteFileRetry(u"C:\\ro.bin", 0));  // one attempt, no sleep
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

    // A folder is not a file.
    fs::create_directory(Host("folder"));
    EXPECT_FALSE(DeleteFileRetry(u"C:\\folder", 0));
}

TEST_F(FileUtilsTest, MoveFileRetryReplacesTheTarget) {
    // A missing source is a failure here, unlike in DeleteFileRetry, where a missing file already
    // is the wanted result.
    EXPECT_FALSE(MoveFileRetry(u"C:\\missing", u"C:\\target", 3));

    WriteHost("meta.nvmt.mbk", "new");
    WriteHost("meta.nvmt", "old");
    EXPECT_TRUE(MoveFileRetry(u"C:\\meta.nvmt.mbk", u"C:\\meta.nvmt", 0));
    EXPECT_EQ(ReadHost("meta.nvmt"), "new");
    EXPECT_FALSE(fs::exists(Host("meta.nvmt.mbk")));

    WriteHost("安装包.exe.nvdt", "data");
    // The folder "sub" does not exist, and a POSIX host cannot resolve "sub/.." without it. The
    // path must therefore be reduced as text before it reaches the host.
    EXPECT_TRUE(MoveFileRetry(u"C:\\安装包.exe.nvdt", u"C:\\sub\\..\\安装包.exe", 0));
    EXPECT_EQ(ReadHost("安装包.exe"), "data");

    // A folder as target is never replaced.
    WriteHost("file.bin", "f");
    fs::create_directory(Host("folder"));
    EXPECT_FALSE(MoveFileRetry(u"C:\\file.bin", u"C:\\folder", 1));
    EXPECT_TRUE(fs::is_directory(Host("folder")));
    // Into a missing folder fails.
    EXPECT_FALSE(MoveFileRetry(u"C:\\file.bin", u"C:\\nowhere\\file.bin", 0));
    // A failed move must leave the source whole, after the refused folder target as well as the
    // missing one.
    EXPECT_EQ(ReadHost("file.bin"), "f");
}

// The third argument chooses whether an existing target is replaced. Without it the call reports
// the clash and leaves the target's content alone, but still succeeds when the target name is
// free.
TEST_F(FileUtilsTest, PlatformMoveFileFailsOnAnExistingTargetUnlessReplacing) {
    WriteHost("from", "1");
    WriteHost("to", "2");
    uint32_t error = 0;
    EXPECT_FALSE(platform::MoveFile(u"C:\\from", u"C:\\to", false, error));
    EXPECT_EQ(error, platform::kErrorAlreadyExists);
    EXPECT_EQ(ReadHost("to"), "2");
    EXPECT_TRUE(platform::MoveFile(u"C:\\from", u"C:\\to", true, error));
    EXPECT_EQ(ReadHost("to"), "1");
    EXPECT_TRUE(platform::MoveFile(u"C:\\to", u"C:\\fresh", false, error));
    EXPECT_EQ(ReadHost("fresh"), "1");
    WriteHost("ro", "r");
    MakeReadOnly("ro");
    // Replacing does not extend to a read-only target. A plain POSIX rename would allow it, as it
    // needs write access only to the folder.
    EXPECT_FALSE(platform::MoveFile(u"C:\\fresh", u"C:\\ro", true, error));
    EXPECT_EQ(error, platform::kErrorAccessDenied);
}

TEST_F(FileUtilsTest, PlatformErrorsAreWindowsCodes) {
    WriteHost("dir/file", "x");
    WriteHost("file", "x");
    // Captured by reference in the table's lambdas, so it has to live until the loop has run them.
    platform::FileInfo info;
    // Wraps calls with different parameters in one shape, so that a single loop can check both the
    // failure and its code.
    struct Call {
        const char* what;
        std::function<bool(uint32_t&)> call;
        uint32_t code;
    };
    // Code 2 means the last piece of the path is missing, while 3 means a folder on the way, the
    // listed folder or the drive is missing. Thus C:\nofile gives 2 and C:\nodir\f gives 3.
    const Call calls[] = {
        {"info of a missing file",
         [&](uint32_t& e) { return platform::GetFileInfo(u"C:\\nofile", info, e); }, 2},
        {"info in a missing folder",
         [&](uint32_t& e) { return platform::GetFileInfo(u"C:\\nodir\\f", info, e); }, 3},
        {"mkdir of an existing folder",
         [](uint32_t& e) { return platform::CreateDirectory(u"C:\\dir", e); }, 183},
        {"mkdir in a missing folder",
         [](uint32_t& e) { return platform::CreateDirectory(u"C:\\x\\y", e); }, 3},
        {"rmdir of a full folder",
         [](uint32_t& e) { return platform::RemoveDirectory(u"C:\\dir", e); }, 145},
        {"rmdir of a file", [](uint32_t& e) { return platform::RemoveDirectory(u"C:\\file", e); },
         267},
        {"delete of a folder", [](uint32_t& e) { return platform::DeleteFile(u"C:\\dir", e); }, 5},
        {"delete of a missing file",
         [](uint32_t& e) { return platform::DeleteFile(u"C:\\nofile", e); }, 2},
        {"delete on an unmapped drive",
         [](uint32_t& e) { return platform::DeleteFile(u"Q:\\f", e); }, 3},
        {"delete of a bad name", [](uint32_t& e) { return platform::DeleteFile(u"C:\\a*b", e); },
         123},
        {"list of a missing folder",
         [](uint32_t& e) {
             std::vector<platform::DirEntry> entries;
             return platform::ListDirectory(u"C:\\nodir", entries, e);
         },
         3},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        // Reset for each row, so a code left by the previous call cannot satisfy the check.
        uint32_t code = 0;
        EXPECT_FALSE(c.call(code));
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(FileUtilsTest, GetFileSize) {
    WriteHost("five.bin", "12345");
    // More than 16 bits can hold: a size cut to 16 bits would read 4464.
    WriteHost("下载/中文.bin", std::string(70000, 'x'));
    fs::create_directory(Host("folder"));
    struct Case {
        std::u16string path;
        int64_t size;
    };
    // -1 marks a path that cannot be found, which keeps it apart from 0, a valid size.
    const Case cases[] = {
        {u"C:\\five.bin", 5},     {u"C:\\下载\\中文.bin", 70000},
        {u"C:\\folder", 0},  // cannot be opened: the listing's size
        {u"C:\\missing.bin", -1}, {u"C:\\nodir\\missing.bin", -1},
        {u"Q:\\x", -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(GetFileSize(cases[i].path), cases[i].size);
    }
}

TEST_F(FileUtilsTest, GetFileMTime) {
    WriteHost("t.bin", "x");
    // utime sets whole seconds since the Unix epoch, so the result can be compared exactly. The
    // access time differs from the modification time, so mixing up the two would show.
    struct utimbuf times {};
    times.actime = 1600000000;
    times.modtime = 1615818301;
    ASSERT_EQ(utime(Host("t.bin").c_str(), &times), 0);
    int64_t seconds = 0;
    EXPECT_TRUE(GetFileMTime(u"C:\\t.bin", seconds));
    EXPECT_EQ(seconds, 1615818301);
    EXPECT_FALSE(GetFileMTime(u"C:\\missing.bin", seconds));

    // A path without a drive is relative to the executable's folder.
    std::string exeFolder = fs::path(platform::GetExecutableHostPath()).parent_path().string();
    // Mapping E: straight to the executable's folder makes GetExeDir exactly "E:". The cache has
    // to be cleared after the map changes, or the old folder would be returned.
    platform::SetDriveRoots({{u'C', m_temp.path()}, {u'E', exeFolder}});
    ClearExeDirCacheForTesting();
    EXPECT_EQ(GetExeDir(), u"E:");
    // The probe lies in the real executable folder, outside m_temp, so the process id keeps
    // parallel runs from sharing a file and the test must remove it itself.
    std::string name = "kx_mtime_probe_" + std::to_string(getpid()) + ".tmp";
    std::string hostProbe = exeFolder + "/" + name;
    std::ofstream(hostProbe) << "x";
    times.modtime = 1500000000;
    ASSERT_EQ(utime(hostProbe.c_str(), &times), 0);
    seconds = 0;
    // The name is pure ASCII, so widening it byte by byte gives correct UTF-16. The result is kept
    // until the probe has been removed.
    bool found = GetFileMTime(std::u16string(name.begin(), name.end()), seconds);
    fs::remove(hostProbe);
    EXPECT_TRUE(found);
    EXPECT_EQ(seconds, 1500000000);
}

TEST_F(FileUtilsTest, GetExeDirIsCachedUntilCleared) {
    std::string exe = platform::GetExecutableHostPath();
    std::string exeFolder = fs::path(exe).parent_path().string();
    // With Z: at the host's root, the executable's whole host path appears below Z:\, whatever
    // folder the tests are built in.
    platform::SetDriveRoots({{u'Z', "/"}});
    ClearExeDirCacheForTesting();
    std::u16string dir = GetExeDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.substr(0, 3), u"Z:\\");
    EXPECT_NE(dir.back(), u'\\');
    std::string hostDir;
    // Translating back to a host path proves that the folder is the right one without assuming
    // where it lies.
    ASSERT_TRUE(platform::ToHostPath(dir, hostDir));
    EXPECT_EQ(hostDir, exeFolder);

    // The new map would give "Y:", so getting the old value next shows that the answer came from
    // the cache.
    platform::SetDriveRoots({{u'Y', exeFolder}});
    EXPECT_EQ(GetExeDir(), dir);  // cached, never refreshed
    ClearExeDirCacheForTesting();
    EXPECT_EQ(GetExeDir(), u"Y:");
    // Off the named drives the folder is on the Z: every map has.
    platform::SetDriveRoots({{u'C', m_temp.path()}});
    ClearExeDirCacheForTesting();
    EXPECT_EQ(GetExeDir(), dir);
}

// A new file holds just the two bytes FF FE, the UTF-16 little-endian byte order mark. Unlike
// CreateEmptyFile, this function neither touches an existing file nor creates missing parent
// folders.
TEST_F(FileUtilsTest, CreateUnicodeTextFile) {
    EXPECT_TRUE(CreateUnicodeTextFile(u"C:\\NorvoLaucher.ini"));
    EXPECT_EQ(ReadHost("NorvoLaucher.ini"), "\xFF\xFE");
    WriteHost("exists.ini", "keep");
    EXPECT_FALSE(CreateUnicodeTextFile(u"C:\\exists.ini"));
    EXPECT_EQ(ReadHost("exists.ini"), "keep");
    EXPECT_FALSE(CreateUnicodeTextFile(u"C:\\nodir\\x.ini"));
    EXPECT_TRUE(CreateUnicodeTextFile(u"C:\\偏好.ini"));
    EXPECT_EQ(ReadHost("偏好.ini"), "\xFF\xFE");
}

TEST_F(FileUtilsTest, ClearReadOnly) {
    EXPECT_FALSE(ClearReadOnly(u"C:\\missing"));
    WriteHost("ro.txt", "x");
    MakeReadOnly("ro.txt");
    platform::FileInfo info;
    uint32_t error = 0;
    ASSERT_TRUE(platform::GetFileInfo(u"C:\\ro.txt", info, error));
    EXPECT_TRUE(info.readOnly);
    EXPECT_TRUE(ClearReadOnly(u"C:\\ro.txt"));
    ASSERT_TRUE(platform::GetFileInfo(u"C:\\ro.txt", info, error));
    EXPECT_FALSE(info.readOnly);
    // Deleting with no retries succeeds only because the attribute is gone; the same call on a
    // read-only file returns false.
    EXPECT_TRUE(DeleteFileRetry(u"C:\\ro.txt", 0));
}

TEST_F(FileUtilsTest, PathAndDriveExists) {
    WriteHost("f.txt", "x");
    // The bare "f.txt" is false although C:\f.txt exists: a path without a drive is not looked up
    // on C:.
    const BoolCase paths[] = {
        {u"C:\\f.txt", true}, {u"C:/f.txt", true}, {u"C:\\", true}, {u"C:", true},
        {u"C:\\nope", false}, {u"Q:\\", false},    {u"", false},    {u"f.txt", false},
    };
    for (size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(::testing::Message() << "path case " << i);
        EXPECT_EQ(PathExists(paths[i].input), paths[i].expected);
    }
    // Only the drive part counts, so a path whose folders do not exist is still true on a mapped
    // drive. The letter's case does not matter.
    const BoolCase drives[] = {
        {u"C:\\anything\\at\\all", true}, {u"c:", true}, {u"Q:\\Games", false}, {u"", false}};
    for (size_t i = 0; i < std::size(drives); ++i) {
        SCOPED_TRACE(::testing::Message() << "drive case " << i);
        EXPECT_EQ(DriveExists(drives[i].input), drives[i].expected);
    }
}

TEST_F(FileUtilsTest, IsDirWritableProbesTheFirstExistingFolder) {
    fs::create_directory(Host("games"));
    EXPECT_TRUE(IsDirWritable(u"C:\\games"));
    EXPECT_TRUE(IsDirWritable(u"C:\\games\\not\\yet\\made"));  // goes up to C:\games
    EXPECT_TRUE(IsDirWritable(u"C:"));
    // Going up to an existing folder must not create the missing ones on the way.
    EXPECT_FALSE(fs::exists(Host("games/not")));
    EXPECT_TRUE(fs::is_empty(Host("games")));   // the probe was removed
    EXPECT_FALSE(IsDirWritable(u"Q:\\games"));  // no folder of the path exists
    EXPECT_FALSE(IsDirWritable(u""));
    if (geteuid() != 0) {  // root writes anywhere
        fs::permissions(Host("games"), fs::perms::owner_write, fs::perm_options::remove);
        // The search stops at C:\games, the first folder that exists, and its answer is final.
        // Going on to the writable C: would wrongly give true.
        EXPECT_FALSE(IsDirWritable(u"C:\\games\\sub"));
        fs::permissions(Host("games"), fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST_F(FileUtilsTest, ListDirectoryNamesEntriesWithoutDots) {
    WriteHost("list/a.txt", "aa");
    WriteHost("list/中文.txt", "b");
    fs::create_directory(Host("list/sub"));
    std::vector<platform::DirEntry> entries;
    uint32_t error = 0;
    ASSERT_TRUE(platform::ListDirectory(u"C:\\list\\", entries, error));
    // Sorted so that the checks by index do not depend on the listing's order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    // Fatal, because the lines below index three entries. The count also shows that "." and ".."
    // are left out.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, u"a.txt");
    EXPECT_EQ(entries[0].info.size, 2);
    EXPECT_EQ(entries[1].name, u"sub");
    EXPECT_TRUE(entries[1].info.isDirectory);
    EXPECT_EQ(entries[2].name, u"中文.txt");
}

}  // namespace
