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
ProtoValue FullState() {
    ProtoValue value;
    value[u"ft"] = int64_t{1797328801};
    value[u"fs"] = int64_t{33554433 + 1310720};
    value[u"fh"] = u"0123456789abcdef0123456789abcdef";
    value[u"ps"] = int64_t{0};
    value[u"ct"] = int64_t{4321};
    value[u"is_cdn"] = int64_t{1};
    value[u"fv"] = u"\"a1b2c3d4e5f60718\"";
    value[u"nr"] = int64_t{1};
    value[u"nrw"] = u"源127.0.0.1不支持断点续传";
    ProtoValue& gl = value[u"gl"];
    gl = ProtoValue(ProtoValue::ArrayType);
    for (const Range& r : {Range{1310720, 2621439}, Range{33554432, 34865152}}) {
        ProtoValue range;
        range[u"start"] = r.start;
        range[u"end"] = r.end;
        gl.append(std::move(range));
    }
    ProtoValue& log = value[u"log"];
    log[u"tl"].append(ProtoValue(u"[2027-01-03 10:00:00] [任务状态] 开始下载"));
    log[u"ws"][u"127.0.0.1"] = int64_t{2621440};
    log[u"it"][u"127.0.0.1"] = int64_t{1500};
    return value;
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
