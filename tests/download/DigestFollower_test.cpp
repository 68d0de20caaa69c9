// The digests of a download computed while it downloads: whatever order its blocks close in,
// whatever it resumes from or drops on the way, the follower ends with the MD5 and SHA-256 of
// the file at the target, read through a descriptor of that very file. And no byte counts
// while a writer that could still change it is open.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "commonlib/crypto/Sha256.h"
#include "platform/File.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::DownloadTest;
using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;

constexpr int64_t kSize = 8 * 1024 * 1024;  // seven blocks, the last one short
constexpr int64_t kHeld = 3 * kBlock;       // what a resumed data file holds

class DigestFollowerTest : public DownloadTest {};

struct FollowRow {
    const char* name;
    // Prepares the servers and the download folder for content, returns the spare addresses.
    std::function<std::u16string(const std::string& content)> arrange;
    bool blockHashes;
    // The digests had to start again from byte 0; none: either may happen.
    std::optional<bool> restarted;
    int64_t mostServed;  // body bytes the servers may send
};

TEST_F(DigestFollowerTest, EndsWithTheDigestsOfTheFileAtTheTarget) {
    const std::string content = Pattern(kSize, 71);
    const BlockHashes hashes = HashBlocks(content);
    const FollowRow rows[] = {
        {"three sources, the first slow: blocks close out of order",
         [this](const std::string&) {
             m_servers[0]->AddFault("/f.bin", FaultSpec{.bytesPerSecond = 4 << 20}, -1);
             return std::u16string(u"127.0.0.2;127.0.0.3");
         },
         false, false, kSize + 3 * kBlock},
        {"resumed from a meta file: the bytes there are hashed, not fetched",
         [this](const std::string& content) {
             std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary)
                 << content.substr(0, kHeld) << std::string(kSize - kHeld, '\0');
             dltest::WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash",
                               {{kHeld, kSize - 1}});
             return std::u16string();
         },
         false, false, kSize - kHeld},
        {"a block reopened after its hash failed, part of it hashed already",
         [this](const std::string&) {
             // The first source sends 100,000 bytes of the first block, one of them flipped,
             // three times over, and is dropped; the second source's rest of the block makes
             // it fail its hash. Whether its bytes were in the prefix when it failed depends
             // on which closed first; the restart itself is tested below, without the engine.
             m_servers[0]->AddFault("/f.bin", FaultSpec{.resetAfter = 100000, .flipAt = 100}, -1);
             return std::u16string(u"127.0.0.2");
         },
         true, std::nullopt, 2 * kSize},
        {"a fresh start: the file changed on the server since the meta file",
         [this](const std::string&) {
             std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary)
                 << Pattern(kHeld, 72) << std::string(kSize - kHeld, '\0');
             dltest::WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash",
                               {{kHeld, kSize - 1}}, u"\"a version gone\"");
             return std::u16string();
         },
         false, true, 2 * kSize},
    };
    for (const FollowRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Serve("/f.bin", content);
        const std::u16string spares = row.arrange(content);
        auto follower = std::make_shared<CDigestFollower>();
        Add("/f.bin", kSize, spares, u"hash", u"", 0, u"C:\\dl\\file.bin",
            row.blockHashes ? &hashes : nullptr, follower);
        ASSERT_TRUE(WaitForCompletion(60000));
        ASSERT_EQ(0, LastCompletion()->ec);
        ASSERT_TRUE(ReadHost("dl/file.bin") == content) << "wrong bytes at the target";

        const std::atomic<bool> stop{false};
        std::optional<CDigestFollower::Followed> followed = follower->Finish(stop);
        ASSERT_TRUE(followed.has_value());
        const platform::ScopedFileHandle file(followed->file);
        EXPECT_TRUE(platform::IsFileAtPath(file.get(), u"C:\\dl\\file.bin"));
        EXPECT_EQ(dltest::Md5Of(content), followed->digests.md5);
        EXPECT_EQ(Sha256Hex(content), followed->digests.sha256);
        if (row.restarted) {
            EXPECT_EQ(*row.restarted, follower->restarts() > 0) << follower->restarts();
        }
        EXPECT_LE(BodyBytesServed("/f.bin"), row.mostServed);
    }
}

// Without the engine: a file of known bytes, told complete, and writers held open by hand.
class DigestFollowerWritersTest : public DownloadTest {
protected:
    std::string Place(const std::string& content) {
        std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << content;
        return HostPath("dl/file.bin.nvdt");
    }
    const std::u16string kPath = u"C:\\dl\\file.bin.nvdt";
};

TEST_F(DigestFollowerWritersTest, NoByteCountsWhileAWriterOfAnEarlierStartIsOpen) {
    const std::string content = Pattern(3 * kBlock, 73);
    Place(content);
    auto follower = std::make_shared<CDigestFollower>();
    follower->Follow(kPath, 0, static_cast<int64_t>(content.size()));
    std::shared_ptr<void> earlier = follower->WriterToken();
    // The download starts again: the earlier writer may still be finishing a write.
    follower->Follow(kPath, kBlock, static_cast<int64_t>(content.size()));
    follower->Follow(kPath, 0, static_cast<int64_t>(content.size()));
    follower->Follow(kPath, static_cast<int64_t>(content.size()),
                     static_cast<int64_t>(content.size()));
    // However long it waits, nothing is hashed: a second is ample for 3.75 MiB.
    platform::RunMessageLoopUntil([] { return false; }, 1000);
    EXPECT_EQ(0, follower->hashed());

    earlier.reset();
    const std::atomic<bool> stop{false};
    std::optional<CDigestFollower::Followed> followed = follower->Finish(stop);
    ASSERT_TRUE(followed.has_value());
    const platform::ScopedFileHandle file(followed->file);
    EXPECT_EQ(dltest::Md5Of(content), followed->digests.md5);
    EXPECT_EQ(Sha256Hex(content), followed->digests.sha256);
}

// A block reopened after it was hashed (its hash failed once the rest of it came): the
// digests start again and cover the bytes the file holds at the end.
TEST_F(DigestFollowerWritersTest, APrefixThatGoesBackStartsTheDigestsAgain) {
    const std::string first = Pattern(3 * kBlock, 75);
    std::string last = first;
    last.replace(kBlock / 2, kBlock, Pattern(kBlock, 76));
    const int64_t size = static_cast<int64_t>(first.size());
    Place(first);
    auto follower = std::make_shared<CDigestFollower>();
    follower->Follow(kPath, kBlock, size);
    ASSERT_TRUE(platform::RunMessageLoopUntil([&] { return follower->hashed() == kBlock; }, 10000));
    Place(last);
    follower->Follow(kPath, 0, size);
    follower->Follow(kPath, size, size);
    const std::atomic<bool> stop{false};
    std::optional<CDigestFollower::Followed> followed = follower->Finish(stop);
    ASSERT_TRUE(followed.has_value());
    const platform::ScopedFileHandle file(followed->file);
    EXPECT_EQ(1u, follower->restarts());
    EXPECT_EQ(dltest::Md5Of(last), followed->digests.md5);
    EXPECT_EQ(Sha256Hex(last), followed->digests.sha256);
}

TEST_F(DigestFollowerWritersTest, FinishGivesNothingForAFileNotFollowedToItsEnd) {
    const std::string content = Pattern(2 * kBlock, 74);
    const int64_t size = static_cast<int64_t>(content.size());
    struct Row {
        const char* name;
        std::function<void(CDigestFollower&)> tell;
    } rows[] = {
        {"never told", [](CDigestFollower&) {}},
        {"told half", [&](CDigestFollower& f) { f.Follow(kPath, kBlock, size); }},
        {"a file of another size",
         [&](CDigestFollower& f) {
             f.Follow(kPath, size, size);
             f.Follow(kPath, size + 1, size + 1);
         }},
        {"a missing file", [&](CDigestFollower& f) { f.Follow(u"C:\\dl\\none.nvdt", size, size); }},
    };
    Place(content);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto follower = std::make_shared<CDigestFollower>();
        row.tell(*follower);
        const std::atomic<bool> stop{false};
        EXPECT_FALSE(follower->Finish(stop).has_value());
    }
}

}  // namespace
