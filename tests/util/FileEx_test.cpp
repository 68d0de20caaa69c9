#include "commonlib/core/FileEx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// C: is a fresh temporary folder for every test; D: is /dev (for its devices).
class FileExTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.path().empty());
        // The former mapping must be read before it is replaced, or TearDown would have nothing to
        // restore.
        m_saved = platform::GetDriveRoots();
        platform::SetDriveRoots({{u'C', m_temp.path()}, {u'D', "/dev"}});
    }
    void TearDown() override { platform::SetDriveRoots(m_saved); }

    // The part after the folder is written with forward slashes, as the host wants it, unlike the
    // paths given to Open.
    std::string Host(const std::string& relative) const { return m_temp.path() + "/" + relative; }

    // The stream is a temporary that closes at the end of the statement, so the content is in the
    // file before the next call looks at it. Content already there is replaced.
    void WriteHost(const std::string& relative, const std::string& content) const {
        std::ofstream(Host(relative), std::ios::binary) << content;
    }

    std::string ReadHost(const std::string& relative) const {
        return ReadFileBytes(Host(relative));
    }

    TempDir m_temp;
    platform::DriveRoots m_saved;
};

// The header's path as the build names it: "commonlib/core/FileEx.h" with the project's
// -fmacro-prefix-map, possibly with a leading folder in other builds.
bool IsFileExHeader(const std::u16string& file) {
    const std::u16string tail = u"commonlib/core/FileEx.h";
    // The length is tested first, because with a shorter name the unsigned subtraction below would
    // wrap around.
    return file.size() >= tail.size() &&
           file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs the call and hands back a copy of the exception, so a test can check its fields after the
// throw. When nothing is thrown the test is marked as failed but goes on with a placeholder:
// ADD_FAILURE works in a function that returns a value, where FAIL does not. Exceptions of other
// types pass through.
template <class F>
CFileExException Caught(F&& f) {
    try {
        f();
    } catch (const CFileExException& e) {
        return e;
    }
    ADD_FAILURE() << "no CFileExException thrown";
    return CFileExException(0, u"not thrown");
}

TEST(CFileExException, CarriesCodeMessageAndTheSpecsThrowSite) {
    CFileExException e(5, u"C:\\x.bin");
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(e.errMsg(), u"C:\\x.bin");
    EXPECT_TRUE(IsFileExHeader(e.file()));
    // The reported place is this fixed line of the header, not the line that constructed the
    // exception, so it cannot tell one failing call from another.
    EXPECT_EQ(e.line(), 28);
    EXPECT_EQ(e.Describe(), u"[Exception]" + e.file() + u"(28): code:5 errMsg:C:\\x.bin");
    IException& base = e;
    EXPECT_TRUE(base.Report());
}

TEST(CFileEx, FlagsMapToPlatformOptions) {
    using platform::FileAccess;
    using platform::FileCreation;
    using platform::FileShare;
    struct Case {
        uint32_t flags;
        FileAccess access;
        FileShare share;
        FileCreation creation;
        bool inheritable;
    };
    // The lowest digit selects the access, the next three bits the sharing, and 0x80 turns
    // inheritance off. 0x1000 creates, and 0x2000 changes that to keeping old content but has no
    // effect by itself; 0x8000 changes nothing here. For example, 0x30C2 is 0x1000 + 0x2000 + 0x80
    // + 0x40 + 2: open or create, not inherited, share both, read and write. The sharing values
    // 0x50 and 0x70 give no sharing, like 0x10.
    const Case cases[] = {
        {0x0000, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        {0x0001, FileAccess::Write, FileShare::None, FileCreation::OpenExisting, true},
        {0x0002, FileAccess::ReadWrite, FileShare::None, FileCreation::OpenExisting, true},
        {0x0003, FileAccess::None, FileShare::None, FileCreation::OpenExisting, true},
        {0x0010, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        {0x0020, FileAccess::Read, FileShare::Read, FileCreation::OpenExisting, true},
        {0x0030, FileAccess::Read, FileShare::Write, FileCreation::OpenExisting, true},
        {0x0040, FileAccess::Read, FileShare::ReadWrite, FileCreation::OpenExisting, true},
        {0x0050, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        {0x0070, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        {0x0080, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, false},
        {0x1000, FileAccess::Read, FileShare::None, FileCreation::CreateAlways, true},
        {0x3000, FileAccess::Read, FileShare::None, FileCreation::OpenAlways, true},
        {0x2000, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        {0x8000, FileAccess::Read, FileShare::None, FileCreation::OpenExisting, true},
        // The package description file: write, others may read, not inherited, create/truncate.
        {0x90A1, FileAccess::Write, FileShare::Read, FileCreation::CreateAlways, false},
        // A download's data file: read/write, share both, not inherited, open or create.
        {0x30C2, FileAccess::ReadWrite, FileShare::ReadWrite, FileCreation::OpenAlways, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message()
                     << "case " << i << " flags 0x" << std::hex << cases[i].flags);
        platform::FileOpenOptions o = CFileEx::OptionsOfFlags(cases[i].flags);
        EXPECT_EQ(o.access, cases[i].access);
        EXPECT_EQ(o.share, cases[i].share);
        EXPECT_EQ(o.creation, cases[i].creation);
        EXPECT_EQ(o.inheritable, cases[i].inheritable);
    }
}

TEST_F(FileExTest, OpenFailuresReturnFalseWithTheSystemCode) {
    fs::create_directory(Host("folder"));
    struct Case {
        std::u16string path;
        uint32_t flags;
        int32_t code;
    };
    // Code 2 means that the folder exists and the file in it does not. Code 3 covers a missing
    // folder, an unmapped drive letter and a path without a drive. A folder opened as a file gives
    // 5, whichever access is asked for.
    const Case cases[] = {
        {u"C:\\missing.bin", CFileEx::modeRead, 2},         // ERROR_FILE_NOT_FOUND
        {u"C:\\no\\such\\file.bin", CFileEx::modeRead, 3},  // ERROR_PATH_NOT_FOUND
        {u"C:\\no\\file.bin", CFileEx::modeCreate | CFileEx::modeWrite, 3},
        {u"C:\\folder", CFileEx::modeRead, 5},  // ERROR_ACCESS_DENIED
        {u"C:\\folder", CFileEx::modeCreate | CFileEx::modeReadWrite, 5},
        {u"C:\\a?b.bin", CFileEx::modeCreate | CFileEx::modeWrite, 123},  // ERROR_INVALID_NAME
        {u"Q:\\unmapped.bin", CFileEx::modeCreate | CFileEx::modeWrite, 3},
        {u"relative.bin", CFileEx::modeCreate | CFileEx::modeWrite, 3},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        CFileEx file;
        CFileExException error;
        EXPECT_FALSE(file.Open(cases[i].path, cases[i].flags, &error));
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(error.code(), cases[i].code);
        EXPECT_EQ(error.errMsg(), u"INVALID_HANDLE_VALUE");
        // The path is kept after a failed open, so a nonempty path does not mean that the file is
        // open; IsOpen tells.
        EXPECT_EQ(file.GetFilePath(), cases[i].path);
        EXPECT_FALSE(file.Open(cases[i].path, cases[i].flags));  // no error record: fine too
    }
    // Creating a file does not create the folders above it.
    EXPECT_FALSE(fs::exists(Host("no")));
}

TEST_F(FileExTest, CreateTruncatesUnlessNoTruncateAndOpenKeepsContent) {
    struct Case {
        uint32_t flags;
        std::string expected;
    };
    const Case cases[] = {
        {CFileEx::modeCreate | CFileEx::modeReadWrite, ""},
        {CFileEx::modeCreate | CFileEx::modeNoTruncate | CFileEx::modeReadWrite, "old content"},
        {CFileEx::modeReadWrite, "old content"},
        {CFileEx::modeRead | CFileEx::typeBinary, "old content"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        // Written anew for each row, since the first row empties the file.
        WriteHost("f.bin", "old content");
        CFileEx file;
        ASSERT_TRUE(file.Open(u"C:\\f.bin", cases[i].flags));
        EXPECT_EQ(file.GetLength(), static_cast<int64_t>(cases[i].expected.size()));
        file.Close();
        EXPECT_EQ(ReadHost("f.bin"), cases[i].expected);
    }
    // With no old file to keep, modeNoTruncate still lets modeCreate make a new one.
    CFileEx created;
    ASSERT_TRUE(created.Open(u"C:\\new.bin",
                             CFileEx::modeCreate | CFileEx::modeNoTruncate | CFileEx::modeWrite));
    EXPECT_TRUE(fs::exists(Host("new.bin")));
}

TEST_F(FileExTest, WritesAtAnOffsetOfAPreallocatedFileChangeOnlyThoseBytes) {
    // A data file pre-allocated to 3,000,000 bytes, 100 bytes at 1310720.
    const uint32_t kDataFlags = CFileEx::modeCreate | CFileEx::modeNoTruncate |
                                CFileEx::modeReadWrite | CFileEx::shareDenyNone |
                                CFileEx::modeNoInherit;
    {
        CFileEx file;
        ASSERT_TRUE(file.Open(u"C:\\data.nvdt", kDataFlags));
        // Growing the file fills it with zeros, which the byte check at the end relies on, and
        // moves the position to the new end.
        file.SetLength(3000000);
        EXPECT_EQ(file.GetPosition(), 3000000);
        file.Close();
    }
    ASSERT_EQ(fs::file_size(Host("data.nvdt")), 3000000u);

    // Two objects on one file keep separate positions, so a seek or write through one does not
    // move the other.
    CFileEx writerA;
    CFileEx writerB;
    ASSERT_TRUE(writerA.Open(u"C:\\data.nvdt", kDataFlags));
    ASSERT_TRUE(writerB.Open(u"C:\\data.nvdt", kDataFlags));  // no sharing refusal here
    EXPECT_EQ(writerA.Seek(1310720, 0), 1310720);
    // Origin 2 counts from the end: 3000000 - 100 = 2999900. The 100 bytes written there end
    // exactly at the old length, so the file does not grow.
    EXPECT_EQ(writerB.Seek(-100, 2), 2999900);
    std::vector<uint8_t> a(100, 0xAA);
    std::vector<uint8_t> b(100, 0xBB);
    writerA.Write(a.data(), 100);
    writerB.Write(b.data(), 100);
    EXPECT_EQ(writerA.GetPosition(), 1310820);
    EXPECT_EQ(writerB.GetPosition(), 3000000);
    writerA.Close();
    writerB.Close();

    std::string content = ReadHost("data.nvdt");
    ASSERT_EQ(content.size(), 3000000u);
    // Every byte is checked, so a write that strayed or cleared its surroundings shows up. FAIL
    // leaves the test at the first wrong byte instead of reporting up to three million of them.
    for (size_t i = 0; i < content.size(); ++i) {
        uint8_t expected = 0;
        if (i >= 1310720 && i < 1310820) {
            expected = 0xAA;
        } else if (i >= 2999900) {
            expected = 0xBB;
        }
        // The cast matters where char is signed: 0xAA would be negative there and would not equal
        // the expected 170.
        if (static_cast<uint8_t>(content[i]) != expected) {
            FAIL() << "byte " << i << " is " << int(static_cast<uint8_t>(content[i]));
        }
    }
}

TEST_F(FileExTest, ReadSeekAndLengthChanges) {
    WriteHost("r.bin", "0123456789");
    CFileEx file;
    ASSERT_TRUE(file.Open(u"C:\\r.bin", CFileEx::modeReadWrite));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Origin 1 counts from the current position: 4 bytes were read, and 2 more make 6. Four of the
    // ten bytes are then left for the next read.
    EXPECT_EQ(file.Seek(2, 1), 6);
    EXPECT_EQ(file.Read(buffer, 16), 4u);  // only what is left
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // Reading at the end returns 0 and does not throw, so a caller must check the count to notice
    // the end.
    EXPECT_EQ(file.Read(buffer, 16), 0u);  // at the end

    // GetLength leaves the position at the end: a following Read reads nothing.
    file.Seek(3, 0);
    EXPECT_EQ(file.GetLength(), 10);
    EXPECT_EQ(file.GetPosition(), 10);
    EXPECT_EQ(file.Read(buffer, 16), 0u);

    // SetLength shrinks and grows (with zeros), leaving the position at the new length.
    file.SetLength(4);
    EXPECT_EQ(file.GetPosition(), 4);
    EXPECT_EQ(file.GetLength(), 4);
    file.SetLength(8);
    // SetLength left the position at 8, where a read would return nothing.
    file.Seek(0, 0);
    EXPECT_EQ(file.Read(buffer, 16), 8u);
    // The explicit length of 8 keeps the zeros in the comparison; without it the literal would end
    // after "0123".
    EXPECT_EQ(std::string(buffer, 8), std::string("0123\0\0\0\0", 8));
    file.Flush();
    file.Close();
    EXPECT_EQ(ReadHost("r.bin"), std::string("0123\0\0\0\0", 8));
}

TEST_F(FileExTest, FailuresThrowWithTheSpecsCodeAndMessage) {
    WriteHost("ro.bin", "abc");
    CFileEx reader;
    ASSERT_TRUE(reader.Open(u"C:\\ro.bin", CFileEx::modeRead));
    // These bytes differ from the file's "abc", so a write that got through would be seen in the
    // content check further down.
    char buffer[4] = {'x', 'y', 'z', 0};

    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
        std::u16string message;
    };
    // Only the failed write names the file in its message; the other rows expect an empty one. 131
    // is the Windows code for a seek before the start of the file, and 87 the one for an invalid
    // parameter, here an origin other than 0, 1 or 2.
    const Case cases[] = {
        {"write on a read handle", [&] { reader.Write(buffer, 3); }, 5, u"C:\\ro.bin"},
        {"negative seek", [&] { reader.Seek(-1, 0); }, 131, u""},
        {"bad origin", [&] { reader.Seek(0, 7); }, 87, u""},
        {"set length on a read handle", [&] { reader.SetLength(1); }, 5, u""},
        {"flush of a read handle", [&] { reader.Flush(); }, 5, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFileExException e = Caught(c.call);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.errMsg(), c.message);
        EXPECT_TRUE(IsFileExHeader(e.file()));
        EXPECT_EQ(e.line(), 28);
    }
    EXPECT_EQ(ReadHost("ro.bin"), "abc");

    // A closed file: no system call for count 0, an invalid handle (6) otherwise.
    CFileEx closed;
    // A count of 0 returns before the handle is looked at, so it succeeds even on a closed file,
    // while a count of 1 throws.
    EXPECT_EQ(closed.Read(buffer, 0), 0u);
    closed.Write(buffer, 0);
    EXPECT_EQ(Caught([&] { closed.Read(buffer, 1); }).code(), 6);
    EXPECT_EQ(Caught([&] { closed.GetPosition(); }).code(), 6);
    closed.Flush();  // nothing to flush
    closed.Close();  // nothing to close
}

// Only regular files are files here: a device is refused at the open, never written.
TEST_F(FileExTest, ADeviceIsNotOpenedAsAFile) {
    for (const char16_t* device : {u"D:\\full", u"D:\\null"}) {
        SCOPED_TRACE(device[3] == u'f' ? "/dev/full" : "/dev/null");
        CFileEx file;
        CFileExException error;
        EXPECT_FALSE(file.Open(device, CFileEx::modeWrite, &error));
        EXPECT_EQ(error.code(), 5);  // ERROR_ACCESS_DENIED
    }
}

TEST_F(FileExTest, ShortWriteThrowsMinus12WithThePath) {
    CFileEx file;
    ASSERT_TRUE(file.Open(u"C:\\limited.bin", CFileEx::modeCreate | CFileEx::modeWrite));
    file.Seek(4000, 0);
    CFileExException shortWrite;
    CFileExException nothing;
    {
        // A file size limit lets the first bytes through and refuses the rest.
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.set());
        char data[1000] = {};
        shortWrite = Caught([&] { file.Write(data, sizeof(data)); });
        nothing = Caught([&] { file.Write(data, sizeof(data)); });
    }

    EXPECT_EQ(shortWrite.code(), CFileEx::kShortWriteCode);
    EXPECT_EQ(shortWrite.code(), -12);
    EXPECT_EQ(shortWrite.errMsg(), u"C:\\limited.bin");
    EXPECT_EQ(nothing.code(), 223);  // ERROR_FILE_TOO_LARGE: nothing was written
    EXPECT_EQ(nothing.errMsg(), u"C:\\limited.bin");
    file.Close();
    EXPECT_EQ(fs::file_size(Host("limited.bin")), 4096u);
}

TEST_F(FileExTest, CloseAbortAndReopenResetTheObject) {
    CFileEx file;
    ASSERT_TRUE(file.Open(u"C:\\a.bin", CFileEx::modeCreate | CFileEx::modeWrite));
    EXPECT_EQ(file.GetFilePath(), u"C:\\a.bin");
    file.Write("abc", 3);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Close clears the path as well, unlike a failed Open, which keeps it.
    EXPECT_EQ(file.GetFilePath(), u"");

    ASSERT_TRUE(file.Open(u"C:\\a.bin", CFileEx::modeRead));
    // Opening while another file is open needs no Close in between; the object then stands for the
    // new file.
    ASSERT_TRUE(file.Open(u"C:\\b.bin", CFileEx::modeCreate | CFileEx::modeWrite));  // reopen
    EXPECT_EQ(file.GetFilePath(), u"C:\\b.bin");
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetFilePath(), u"");
    file.Abort();  // twice is fine

    {
        // The inner scope makes the destructor run before the content is read back.
        CFileEx scoped;
        ASSERT_TRUE(scoped.Open(u"C:\\c.bin", CFileEx::modeCreate | CFileEx::modeWrite));
        scoped.Write("xyz", 3);
    }  // the destructor closes
    EXPECT_EQ(ReadHost("c.bin"), "xyz");
}

TEST_F(FileExTest, ChineseNamesReachTheHostAsUtf8) {
    // This folder is made with the UTF-8 bytes of the name, so the open below succeeds only if the
    // wide path is turned into the same bytes.
    fs::create_directory(Host("下载"));
    CFileEx file;
    ASSERT_TRUE(file.Open(u"C:\\下载\\安装包.exe", CFileEx::modeCreate | CFileEx::modeWrite));
    file.Write("\xE4\xB8\xAD", 3);
    file.Close();
    EXPECT_EQ(ReadHost("下载/安装包.exe"), "\xE4\xB8\xAD");
    ASSERT_TRUE(file.Open(u"C:/下载/安装包.exe", CFileEx::modeRead));  // forward slashes too
    // The length counts bytes: the single character written above takes three in UTF-8.
    EXPECT_EQ(file.GetLength(), 3);
}

}  // namespace
