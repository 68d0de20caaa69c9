// A resume state that cannot be believed: a meta file flipped, cut, emptied or overwritten, and
// one whose claims the data file does not hold (its pages zeroed, standing in for pages a power
// loss never wrote). Each row ends with the right file; with block hashes no verified block is
// fetched again, without them a damaged meta file starts the download from byte 0; a notice
// says why.
#include <string>
#include <vector>

#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/crypto/BlockHashes.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::DownloadTest;
using dltest::kBlock;
using dltest::LastCompletion;
using dltest::Pattern;

constexpr int64_t kSize = 6 * kBlock + 1234;
// The first three blocks are in the data file, and the meta file says so.
constexpr int64_t kHeld = 3 * kBlock;

std::vector<std::u16string>& Notices() {
    static std::vector<std::u16string> notices;
    return notices;
}

void OnNotice(int32_t, int32_t notice, const std::u16string& text) {
    if (notice == kNoticeResumeLost) {
        Notices().push_back(text);
    }
}

// Damages the saved bytes of a meta file.
using Damage = std::string (*)(std::string bytes);

// Bit 0x10 of the last byte of the first gap's "end": the file it claims is 16 bytes longer
// at least, or longer by millions.
std::string FlipAnEnd(std::string bytes) {
    const std::u16string key = u"end";
    const size_t at = bytes.find(std::string(reinterpret_cast<const char*>(key.data()), 6));
    if (at == std::string::npos) {
        ADD_FAILURE() << "no end in the meta file";
        return bytes;
    }
    size_t last = at + 6 + 1;  // past the key and the value's tag
    while (static_cast<uint8_t>(bytes[last]) & 0x80) {
        ++last;
    }
    bytes[last] = static_cast<char>(bytes[last] ^ 0x10);
    return bytes;
}
std::string CutShort(std::string bytes) {
    return bytes.substr(0, bytes.size() / 2);
}
std::string Empty(std::string) {
    return {};
}
std::string Random(std::string bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 151 + 7);
    }
    return bytes;
}
std::string Intact(std::string bytes) {
    return bytes;
}

struct StateRow {
    const char* name;
    Damage damage;
    bool zeroBlockOne;  // the data file lost block 1, which the meta file still claims
    bool blockHashes;
    bool damaged;        // a notice says the state is damaged
    int64_t mostServed;  // body bytes the download may fetch
    int64_t leastServed;
};

class DamagedResumeStateTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        SetDownloadNoticeCallback(OnNotice);
    }
};

TEST_F(DamagedResumeStateTest, AStateThatCannotBeBelievedCostsNoVerifiedBlock) {
    const std::string content = Pattern(kSize, 61);
    const BlockHashes hashes = HashBlocks(content);
    const int64_t missing = kSize - kHeld;
    const StateRow rows[] = {
        {"a bit of an end flipped", FlipAnEnd, false, false, true, kSize, kSize},
        {"a bit of an end flipped, block hashes", FlipAnEnd, false, true, true, missing, missing},
        {"cut short", CutShort, false, false, true, kSize, kSize},
        {"cut short, block hashes", CutShort, false, true, true, missing, missing},
        {"empty", Empty, false, false, true, kSize, kSize},
        {"empty, block hashes", Empty, false, true, true, missing, missing},
        {"overwritten", Random, false, true, true, missing, missing},
        {"claims a block the data file lost, block hashes", Intact, true, true, false,
         missing + kBlock, missing + kBlock},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        StartRow();
        Notices().clear();
        Serve("/f.bin", content);
        std::string data = content.substr(0, kHeld) + std::string(kSize - kHeld, '\0');
        if (row.zeroBlockOne) {
            data.replace(kBlock, kBlock, std::string(kBlock, '\0'));
        }
        std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary) << data;
        const std::string meta = HostPath("dl/file.bin.nvdt.nvmt");
        dltest::WriteMeta(meta, kSize, u"hash", {{kHeld, kSize - 1}});
        const std::string damaged = row.damage(ReadFileBytes(meta));
        std::ofstream(meta, std::ios::binary | std::ios::trunc) << damaged;

        Add("/f.bin", kSize, u"", u"hash", u"", 0, u"C:\\dl\\file.bin",
            row.blockHashes ? &hashes : nullptr);
        ASSERT_TRUE(WaitForCompletion(60000));
        EXPECT_EQ(0, LastCompletion()->ec);
        EXPECT_TRUE(ReadHost("dl/file.bin") == content) << "wrong bytes";
        EXPECT_LE(BodyBytesServed("/f.bin"), row.mostServed);
        EXPECT_GE(BodyBytesServed("/f.bin"), row.leastServed);
        // The notices are posted: the loop runs them.
        platform::RunMessageLoopUntil([] { return !Notices().empty(); }, row.damaged ? 5000 : 0);
        ASSERT_EQ(row.damaged ? 1u : 0u, Notices().size())
            << (Notices().empty() ? "" : WideToUtf8(Notices().front()));
        if (row.damaged) {
            const std::string said = WideToUtf8(Notices().front());
            EXPECT_NE(std::string::npos, said.find("is damaged")) << said;
            EXPECT_NE(std::string::npos,
                      said.find(row.blockHashes ? "3 of 7 blocks kept" : "from byte 0"))
                << said;
        }
    }
}

}  // namespace
