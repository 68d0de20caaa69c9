// One writer at a time: a second open of a locked file is refused the lock, the kernel names
// who holds it, and the lock goes with the handle that took it, not with other handles of the
// same file.
#include <unistd.h>

#include <fstream>

#include "PlatformTestEnv.h"
#include "platform/File.h"
#include "platform/FileLock.h"

namespace {

class FileLockTest : public PlatformTest {};

platform::FileHandle OpenForReading(const std::u16string& path) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Read;
    options.share = platform::FileShare::ReadWrite;
    uint32_t error = 0;
    return platform::OpenFile(path, options, error);
}

TEST_F(FileLockTest, ASecondOpenIsRefusedAndTheHolderNamed) {
    std::ofstream(m_c + "/f.nvdt") << "data";
    const std::u16string path = u"C:\\f.nvdt";
    uint32_t error = 0;
    EXPECT_EQ(0u, platform::FindFileLockHolder(path).pid);

    auto first = std::make_unique<platform::ScopedFileHandle>(OpenForReading(path));
    ASSERT_TRUE(first->valid());
    ASSERT_EQ(platform::FileLockResult::kLocked, platform::LockFileExclusive(first->get(), error));
    {
        // Other handles of the file come and go; the lock stays with the first.
        platform::ScopedFileHandle reader(OpenForReading(path));
    }
    platform::ScopedFileHandle second(OpenForReading(path));
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(platform::FileLockResult::kHeldElsewhere,
              platform::LockFileExclusive(second.get(), error));
    const platform::FileLockHolder holder = platform::FindFileLockHolder(path);
    EXPECT_EQ(static_cast<uint32_t>(getpid()), holder.pid);
    EXPECT_FALSE(holder.name.empty());

    first.reset();
    EXPECT_EQ(platform::FileLockResult::kLocked, platform::LockFileExclusive(second.get(), error));
}

}  // namespace
