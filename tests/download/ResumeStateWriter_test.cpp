// The writer of a download's resume state: a save on the disk once SaveNow returns, none while
// the data file cannot be flushed, and a failure told once until a save goes well again.
#include "commonlib/download/ResumeStateWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

TEST(ResumeStateWriter, AFailureIsToldOnceUntilASaveGoesWellAgain) {
    TempDir dir;
    platform::SetDriveRoots({{u'C', dir.path()}});
    const std::string data = dir.path() + "/f.nvdt";
    const std::string meta = data + ".nvmt";
    CResumeStateWriter writer(u"C:\\f.nvdt", u"C:\\f.nvdt.nvmt");

    // No data file to flush: the state is not saved, and that is told once.
    EXPECT_FALSE(writer.SaveNow("first"));
    EXPECT_FALSE(std::filesystem::exists(meta));
    const std::optional<CResumeStateWriter::Failure> failure = writer.TakeNewFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(u"flush the data file", failure->step);
    EXPECT_EQ(u"C:\\f.nvdt", failure->path);
    EXPECT_FALSE(writer.SaveNow("second"));
    EXPECT_FALSE(writer.TakeNewFailure().has_value()) << "the same failure told twice";

    std::ofstream(data) << "bytes";
    EXPECT_TRUE(writer.SaveNow("third"));
    EXPECT_EQ("third", ReadFileBytes(meta));
    EXPECT_FALSE(std::filesystem::exists(meta + ".mbk"));
    EXPECT_FALSE(writer.TakeNewFailure().has_value());

    // The meta file's place taken by a folder: the rename fails, which is new again.
    std::filesystem::remove(meta);
    std::filesystem::create_directories(meta + "/inside");
    EXPECT_FALSE(writer.SaveNow("fourth"));
    const std::optional<CResumeStateWriter::Failure> again = writer.TakeNewFailure();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(u"rename", again->step);
    EXPECT_FALSE(std::filesystem::exists(meta + ".mbk"));
}

}  // namespace
