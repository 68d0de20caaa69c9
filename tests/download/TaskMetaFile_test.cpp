// The meta file tells a damaged state from a good one: a bit flipped anywhere in a saved
// state, in any member, is found by its checksum (or makes the file undecodable), unless the
// value it decodes to is the one saved; a state saved before the checksum existed loads as
// before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

// A state with every member the engine saves.
ResumeState FullResumeState() {
    ResumeState state;
    state.dataTime = 1797328801;
    state.size = 33554433 + 1310720;
    state.hash = u"0123456789abcdef0123456789abcdef";
    state.costTime = 4321;
    state.isCdn = true;
    state.validator = u"\"a1b2c3d4e5f60718\"";
    state.noRanges = true;
    state.noRangesReason = u"源127.0.0.1不支持断点续传";
    state.gaps = {{1310720, 2621439}, {33554432, 34865152}};
    state.log[u"tl"].append(ProtoValue(u"[2027-01-03 10:00:00] [任务状态] 开始下载"));
    state.log[u"ws"][u"127.0.0.1"] = int64_t{2621440};
    state.log[u"it"][u"127.0.0.1"] = int64_t{1500};
    return state;
}

ProtoValue FullState() {
    return EncodeResumeState(FullResumeState());
}

// Whether every member of FullState reads back the same from value (members of no known
// name, which the engine never reads, aside).
bool SaysTheFullState(const ProtoValue& value) {
    const ProtoValue expected = FullState();
    for (auto it = expected.begin(); !it.atEnd(); ++it) {
        if (value.get(it.key()) != it.value()) {
            return false;
        }
    }
    return true;
}

// The member whose key or value the byte at offset of bytes (an encoded object) belongs to.
std::string MemberAt(const std::string& bytes, size_t offset, const ProtoValue& value) {
    std::string member = "the object's head";
    size_t best = 0;
    for (auto it = value.begin(); !it.atEnd(); ++it) {
        const std::u16string key = it.key();
        const std::string encoded(reinterpret_cast<const char*>(key.data()), key.size() * 2);
        const size_t at = bytes.find(encoded);
        if (at != std::string::npos && at <= offset + 1 && at >= best) {
            best = at;
            member = WideToUtf8(key);
        }
    }
    return member;
}

class TaskMetaFileTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetDriveRoots({{u'C', m_dir.path()}}); }

    MetaLoad LoadBytes(const std::string& bytes, CTaskMetaFile& meta) {
        std::ofstream(m_dir.path() + "/f.nvmt", std::ios::binary | std::ios::trunc) << bytes;
        return meta.LoadFile(u"C:\\f.nvmt");
    }

    TempDir m_dir;
};

TEST_F(TaskMetaFileTest, AFlippedBitInAnyMemberIsDamageUnlessItChangesNothing) {
    CTaskMetaFile saved;
    saved.value() = FullState();
    const std::string bytes = saved.Seal();
    ASSERT_FALSE(bytes.empty());
    ProtoValue sealed;
    ASSERT_TRUE(DecodeProtoValue(bytes, sealed));
    ASSERT_TRUE(sealed.has(u"ck"));
    std::vector<std::string> caught;  // members a flip was found damaged in
    for (size_t i = 0; i < bytes.size(); ++i) {
        const std::string member = MemberAt(bytes, i, sealed);
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = bytes;
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
            CTaskMetaFile meta;
            const MetaLoad load = LoadBytes(flipped, meta);
            if (load == MetaLoad::kLoaded) {
                // Believed: then it must say what was saved (a flip in the checksum's own key
                // leaves a state without one, as older versions wrote, and a member of no
                // known name).
                EXPECT_TRUE(SaysTheFullState(meta.value()))
                    << "byte " << i << " bit " << bit << " of member " << member;
            } else {
                EXPECT_EQ(MetaLoad::kDamaged, load);
                EXPECT_FALSE(meta.damage().empty());
                caught.push_back(member);
            }
        }
    }
    for (auto it = sealed.begin(); !it.atEnd(); ++it) {
        const std::string member = WideToUtf8(it.key());
        EXPECT_NE(std::find(caught.begin(), caught.end(), member), caught.end())
            << "no flip in " << member << " was found";
    }
}

bool SameState(const ResumeState& a, const ResumeState& b) {
    return a.dataTime == b.dataTime && a.size == b.size && a.hash == b.hash &&
           a.p2pBytes == b.p2pBytes && a.costTime == b.costTime && a.isCdn == b.isCdn &&
           a.validator == b.validator && a.noRanges == b.noRanges &&
           a.noRangesReason == b.noRangesReason && a.log == b.log && a.gaps == b.gaps;
}

// What a meta value says, member by member: every member of a saved state reads back, and a
// value from outside (an older version's, a hand-made one) reads as 0 or empty wherever it has
// no member of the right type, without throwing.
TEST(ResumeState, ReadsBackWhatWasSavedAndZeroForWhatIsNotThere) {
    EXPECT_TRUE(SameState(FullResumeState(), DecodeResumeState(FullState())));

    ProtoValue mistyped = FullState();
    mistyped[u"fs"] = u"34865153";
    mistyped[u"fh"] = int64_t{12};
    mistyped[u"is_cdn"] = u"1";
    mistyped[u"gl"] = u"0-99";
    ProtoValue reversed;
    reversed[u"start"] = int64_t{50};
    reversed[u"end"] = int64_t{10};
    ProtoValue unordered = FullState();
    ProtoValue gaps = unordered[u"gl"];
    unordered[u"gl"] = ProtoValue(ProtoValue::ArrayType);
    unordered[u"gl"].append(gaps[1]);
    unordered[u"gl"].append(gaps[0]);
    unordered[u"gl"].append(reversed);
    const struct {
        const char* name;
        ProtoValue value;
        int64_t size;
        std::u16string hash;
        bool isCdn;
        RangeList gaps;
    } rows[] = {
        {"nothing", ProtoValue(), 0, u"", false, {}},
        {"members of other types", mistyped, 0, u"", false, {}},
        {"gaps in the order saved, without one that ends before it starts",
         unordered,
         34865153,
         u"0123456789abcdef0123456789abcdef",
         true,
         {{33554432, 34865152}, {1310720, 2621439}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ResumeState state = DecodeResumeState(row.value);
        EXPECT_EQ(row.size, state.size);
        EXPECT_EQ(row.hash, state.hash);
        EXPECT_EQ(row.isCdn, state.isCdn);
        EXPECT_EQ(row.gaps, state.gaps);
    }
}

// A state of another download is refused; one of ours loses the gaps outside the file.
TEST(ResumeState, IsAcceptedOnlyForItsOwnDownloadAndOnlyInsideTheFile) {
    ResumeState saved;
    saved.size = 1000;
    saved.hash = u"hash";
    saved.gaps = {{-20, 9}, {500, 1200}};
    const struct {
        const char* name;
        int64_t size;
        std::u16string hash;
        bool accepted;
        RangeList gaps;
    } rows[] = {
        {"ours", 1000, u"hash", true, {{0, 9}, {500, 999}}},
        {"another size", 999, u"hash", false, {}},
        {"another hash", 1000, u"other", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResumeState state = saved;
        EXPECT_EQ(row.accepted, AcceptResumeState(state, row.size, row.hash));
        EXPECT_EQ(row.gaps, state.gaps);
    }
}

TEST_F(TaskMetaFileTest, WhatIsNotAWholeSavedStateIsDamaged) {
    CTaskMetaFile saved;
    saved.value() = FullState();
    const std::string bytes = saved.Seal();
    std::string older;
    ASSERT_TRUE(EncodeProtoValue(FullState(), older));
    const struct {
        const char* name;
        std::string bytes;
        MetaLoad load;
    } rows[] = {
        {"a saved state", bytes, MetaLoad::kLoaded},
        {"one saved before states had a checksum", older, MetaLoad::kLoaded},
        {"cut short", bytes.substr(0, bytes.size() / 2), MetaLoad::kDamaged},
        {"empty", "", MetaLoad::kDamaged},
        {"random bytes", std::string("\x06\x03\x04\x66\x00\x73\x00\x01\x7f\x12", 10),
         MetaLoad::kDamaged},
        {"a state with bytes after it", bytes + "x", MetaLoad::kDamaged},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CTaskMetaFile meta;
        EXPECT_EQ(row.load, LoadBytes(row.bytes, meta));
        if (row.load == MetaLoad::kLoaded) {
            EXPECT_TRUE(SaysTheFullState(meta.value()));
        }
    }
    std::filesystem::remove(m_dir.path() + "/f.nvmt");
    CTaskMetaFile missing;
    EXPECT_EQ(MetaLoad::kMissing, missing.LoadFile(u"C:\\f.nvmt"));
}

}  // namespace
