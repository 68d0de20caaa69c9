// The free space an install folder needs: the rule, and what an unfinished download already
// holds in the folder's staging area.
#include "app/Updater/InstallSpace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/Updater/Updater.h"
#include "commonlib/core/FileEx.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

using namespace install_space;

constexpr uint64_t kMiB = 1024 * 1024;

TEST(InstallSpaceTest, RequiredFreeSpaceRule) {
    struct Row {
        const char* name;
        int64_t size;
        uint64_t staged;
        uint64_t required;
    } rows[] = {
        {"size unknown", 0, 0, 400 * kMiB},
        {"size given as negative", -1, 0, 400 * kMiB},
        {"a small package: the 400 MiB of before", 100 * kMiB, 0, 400 * kMiB},
        {"just under the floor", 168 * kMiB - 1, 0, 400 * kMiB},
        {"the staging copy, the unpacked platform and the margin", 1024 * kMiB, 0,
         2048 * kMiB + kMargin},
        {"half of it downloaded before", 1024 * kMiB, 512 * kMiB, 1536 * kMiB + kMargin},
        {"all of it downloaded before", 1024 * kMiB, 1024 * kMiB, 1024 * kMiB + kMargin},
        {"more than the package staged counts as the package", 1024 * kMiB, 4096 * kMiB,
         1024 * kMiB + kMargin},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.required, RequiredFreeSpace(row.size, row.staged)) << row.name;
    }
    const uint64_t required = RequiredFreeSpace(1024 * kMiB, 0);
    EXPECT_FALSE(IsShortOfSpace(required, required)) << "exactly enough";
    EXPECT_TRUE(IsShortOfSpace(required - 1, required)) << "one byte short";
}

// Only bytes the disk holds count: a data file the engine reserved at its size does, a file
// of that size that holds nothing on the disk does not, nor an installer of another size
// (replaced only once the new one is complete).
TEST(InstallSpaceTest, WhatTheStagingFolderHoldsOnTheDiskCounts) {
    TempDir dir;
    platform::SetDriveRoots({{u'C', dir.path()}});
    const std::string staging = dir.path() + "/Games/.kxstaging";
    // Just big enough for the difference to show above the 400 MiB floor.
    const int64_t size = 200 * static_cast<int64_t>(kMiB);
    const uint64_t nothingStaged = RequiredFreeSpace(size, 0);
    struct Row {
        const char* name;
        const char* file;  // in the staging folder
        bool reserved;     // made as the engine makes its data file, else sparse
        int64_t length;
        uint64_t required;
    } rows[] = {
        {"no staging folder", nullptr, false, 0, nothingStaged},
        {"the engine's data file, reserved", "nvinstaller.exe.nvdt", true, size,
         RequiredFreeSpace(size, static_cast<uint64_t>(size))},
        {"a data file of holes", "nvinstaller.exe.nvdt", false, size, nothingStaged},
        {"the complete installer", "nvinstaller.exe", true, size,
         RequiredFreeSpace(size, static_cast<uint64_t>(size))},
        {"an installer of another size", "nvinstaller.exe", true, size / 2, nothingStaged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(staging);
        if (row.file) {
            std::filesystem::create_directories(staging);
            const std::string host = staging + "/" + row.file;
            if (row.reserved) {
                std::u16string path;
                ASSERT_TRUE(platform::ToWindowsPath(host, path));
                CFileEx file;
                ASSERT_TRUE(file.Open(path, CFileEx::modeReadWrite | CFileEx::modeCreate));
                file.SetLength(row.length);
                file.Close();
            } else {
                std::ofstream(host).close();
                std::filesystem::resize_file(host, static_cast<uintmax_t>(row.length));
            }
        }
        EXPECT_EQ(row.required, RequiredFreeSpaceIn(u"C:\\Games", size));
    }
    EXPECT_EQ(400 * kMiB, RequiredFreeSpaceIn(u"C:\\Games", 0));
}

}  // namespace
