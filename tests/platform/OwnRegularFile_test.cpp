// Opening a program for checking and running: only this user's own regular file that no one
// else may write, reached without a link, and never a wait on a pipe.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "PlatformTestEnv.h"
#include "platform/File.h"

namespace {

namespace fs = std::filesystem;

class OwnRegularFileTest : public PlatformTest {};

TEST_F(OwnRegularFileTest, OnlyTheUsersOwnRegularFileOpens) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& path, const std::string& folder)> arrange;
        uint32_t error;  // 0: opens
    };
    const Case cases[] = {
        {"own regular file", false,
         [](const std::string& path, const std::string&) { WriteBytes(path, "program"); }, 0},
        {"link to an own regular file", false,
         [](const std::string& path, const std::string& folder) {
             WriteBytes(folder + "/real", "program");
             fs::create_symlink(folder + "/real", path);
         },
         platform::kErrorAccessDenied},
        {"pipe nobody writes to", false,
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
         },
         platform::kErrorAccessDenied},
        {"folder", false,
         [](const std::string& path, const std::string&) { fs::create_directory(path); },
         platform::kErrorAccessDenied},
        {"missing", false, [](const std::string&, const std::string&) {},
         platform::kErrorFileNotFound},
        {"writable by others", false,
         [](const std::string& path, const std::string&) {
             WriteBytes(path, "program");
             ASSERT_EQ(0, chmod(path.c_str(), 0666));
         },
         platform::kErrorAccessDenied},
        {"writable by its group", false,
         [](const std::string& path, const std::string&) {
             WriteBytes(path, "program");
             ASSERT_EQ(0, chmod(path.c_str(), 0620));
         },
         platform::kErrorAccessDenied},
        {"another user's file", true,
         [](const std::string& path, const std::string&) {
             WriteBytes(path, "program");
             ASSERT_EQ(0, chown(path.c_str(), 54321, 54321));
         },
         platform::kErrorAccessDenied},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string folder = m_c + "/dl";
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.arrange(folder + "/setup.exe", folder);
        uint32_t error = 99;
        const auto before = std::chrono::steady_clock::now();
        const platform::FileHandle file = platform::OpenOwnRegularFile(u"C:\\dl\\setup.exe", error);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.error == 0, file != platform::kInvalidFileHandle);
        if (file == platform::kInvalidFileHandle) {
            continue;
        }
        char buffer[16] = {};
        size_t read = 0;
        EXPECT_TRUE(platform::ReadFile(file, buffer, sizeof(buffer), read, error));
        EXPECT_EQ("program", std::string(buffer, read));
        EXPECT_TRUE(platform::CloseFile(file, error));
    }
}

// The mode changes on the open file even when the path names another file by now.
TEST_F(OwnRegularFileTest, MakeOwnerOnlyExecutableChangesTheOpenFile) {
    const std::string path = m_c + "/setup.exe";
    WriteBytes(path, "program");
    ASSERT_EQ(0, chmod(path.c_str(), 0604));
    uint32_t error = 0;
    const platform::FileHandle file = platform::OpenOwnRegularFile(u"C:\\setup.exe", error);
    ASSERT_NE(platform::kInvalidFileHandle, file);
    fs::rename(path, m_c + "/opened.exe");
    WriteBytes(path, "other");
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    EXPECT_TRUE(platform::MakeOwnerOnlyExecutable(file, error));
    EXPECT_TRUE(platform::CloseFile(file, error));
    struct stat st {};
    ASSERT_EQ(0, stat((m_c + "/opened.exe").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

}  // namespace
