// The block writer: what it holds back, what it refuses, and that a failed write of held
// bytes is never mistaken for bytes on disk.
#include "commonlib/download/peer/NVFileIO.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/Paths.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace {

class NVFileIOTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetDriveRoots({{u'C', m_dir.path()}});
        std::ofstream(m_dir.path() + "/f.nvdt", std::ios::binary) << std::string(1 << 20, '\0');
    }
    std::string FileBytes(int64_t from, size_t count) const {
        std::ifstream in(m_dir.path() + "/f.nvdt", std::ios::binary);
        in.seekg(from);
        std::string bytes(count, '?');
        in.read(bytes.data(), static_cast<std::streamsize>(count));
        return bytes;
    }

    TempDir m_dir;
};

TEST_F(NVFileIOTest, GathersPiecesAndWritesThemAtItsPositionOnFlushOrClose) {
    CNVDownloadFileIO writer;
    ASSERT_TRUE(writer.Open(u"C:\\f.nvdt", 1000));
    const std::string piece(16384, 'a');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(16384, writer.Write(piece.data(), 16384));
    }
    // Held back: nothing of it is in the file yet.
    EXPECT_EQ(std::string(3 * 16384, '\0'), FileBytes(1000, 3 * 16384));
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(std::string(3 * 16384, 'a'), FileBytes(1000, 3 * 16384));

    // A run larger than what it holds goes out as it fills; the rest on Close.
    const std::string large(600000, 'b');
    ASSERT_EQ(600000, writer.Write(large.data(), 600000));
    writer.Close();
    EXPECT_EQ(large, FileBytes(1000 + 3 * 16384, 600000));
    EXPECT_EQ(std::string(1, '\0'), FileBytes(1000 + 3 * 16384 + 600000, 1));
}

TEST_F(NVFileIOTest, WritesOnlyUpToItsLimit) {
    CNVDownloadFileIO writer;
    ASSERT_TRUE(writer.Open(u"C:\\f.nvdt", 0));
    writer.SetLimit(10);
    const std::string piece(16, 'c');
    EXPECT_EQ(-1, writer.Write(piece.data(), 16));
    EXPECT_EQ(3, writer.GetLastErrorKind());
    EXPECT_EQ(CNVDownloadFileIO::kTooLong, writer.GetLastErrorCode());
    writer.Close();
    EXPECT_EQ(std::string(10, 'c') + std::string(6, '\0'), FileBytes(0, 16));
}

TEST_F(NVFileIOTest, AFailedWriteOfHeldBytesRefusesEverythingUntilClosed) {
    CNVDownloadFileIO writer;
    ASSERT_TRUE(writer.Open(u"C:\\f.nvdt", 0));
    const std::string piece(4096, 'd');
    // Accepted into what it holds; the file system refuses them only when they are written.
    ASSERT_EQ(4096, writer.Write(piece.data(), 4096));
    const FileSizeLimit noWrites(0);
    ASSERT_TRUE(noWrites.set());
    EXPECT_FALSE(writer.Flush());
    EXPECT_EQ(1, writer.GetLastErrorKind());
    EXPECT_NE(0, writer.GetLastErrorCode());
    EXPECT_FALSE(writer.Flush()) << "the lost bytes must stay reported as lost";
    EXPECT_EQ(-1, writer.Write(piece.data(), 4096));
    writer.Close();
    EXPECT_EQ(0, writer.GetLastErrorKind());
}

}  // namespace
