// The memory streams IBufferStream and OBufferStream.
#include "commonlib/core/BufferStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(IBufferStreamTest, ReadRules) {
    const char data[] = "abcdef";
    IBufferStream in(data, 6, false);
    EXPECT_EQ(in.GetSize(), 6);
    char buf[8] = {};
    EXPECT_EQ(in.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(in.Read(buf, 3), -1) << "fewer than count left: nothing read";
    EXPECT_EQ(in.GetPosition(), 4u);
    EXPECT_EQ(in.Read(buf, -1), -1);
    EXPECT_EQ(in.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(in.Read(buf, 1), 0) << "at the end";
    EXPECT_EQ(in.Read(buf, 0), 0);
    in.Close();
    EXPECT_EQ(in.GetSize(), 0);
    EXPECT_EQ(in.GetPosition(), 0u);
}

TEST(IBufferStreamTest, CopyFlagOwnsACopy) {
    std::string data = "xyz";
    IBufferStream owned(data.data(), 3, true);
    IBufferStream borrowed(data.data(), 3, false);
    data[0] = 'Q';
    char a = 0;
    char b = 0;
    EXPECT_EQ(owned.Read(&a, 1), 1);
    EXPECT_EQ(borrowed.Read(&b, 1), 1);
    EXPECT_EQ(a, 'x');
    EXPECT_EQ(b, 'Q');
    owned.Close();
    borrowed.Close();
}

TEST(IBufferStreamTest, EmptyStreamIsAtItsEnd) {
    IBufferStream in(nullptr, 0, true);
    char c;
    EXPECT_EQ(in.Read(&c, 1), 0);
    EXPECT_EQ(in.GetSize(), 0);
}

TEST(OBufferStreamTest, StartsAt65535) {
    OBufferStream out;
    EXPECT_EQ(out.GetCapacity(), 65535);
    EXPECT_EQ(out.GetPosition(), 0);
    EXPECT_EQ(out.GetLastErrorCode(), 0);
    EXPECT_EQ(out.GetLastErrorKind(), 0);
    out.Close();
}

TEST(OBufferStreamTest, GrowthSequenceWhileWriting300000Bytes) {
    OBufferStream out;
    std::vector<int32_t> capacities{out.GetCapacity()};
    std::vector<uint8_t> expected;
    uint8_t chunk[1000];
    for (int i = 0; i < 300; ++i) {
        for (int j = 0; j < 1000; ++j) {
            chunk[j] = static_cast<uint8_t>(i * 7 + j);
        }
        ASSERT_EQ(out.Write(chunk, 1000), 1000);
        expected.insert(expected.end(), chunk, chunk + 1000);
        if (out.GetCapacity() != capacities.back()) {
            capacities.push_back(out.GetCapacity());
        }
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{65535, 131070, 262140, 524280}));
    ASSERT_EQ(out.GetPosition(), 300000);
    EXPECT_EQ(std::memcmp(out.GetBuffer(), expected.data(), expected.size()), 0);
    out.Close();
}

TEST(OBufferStreamTest, OneLargeWriteDoublesToTheSameCapacity) {
    OBufferStream out;
    std::vector<uint8_t> big(300000, 0x5A);
    ASSERT_EQ(out.Write(big.data(), 300000), 300000);
    EXPECT_EQ(out.GetCapacity(), 524280);
    EXPECT_EQ(out.ToString(), std::string(300000, 'Z'));
    out.Close();
}

TEST(OBufferStreamTest, RoomRuleKeepsTenSpareBytes) {
    OBufferStream out;
    std::vector<uint8_t> bytes(65525, 1);
    ASSERT_EQ(out.Write(bytes.data(), 65525), 65525);  // 65525 + 10 = 65535 fits
    EXPECT_EQ(out.GetCapacity(), 65535);
    ASSERT_EQ(out.Write(bytes.data(), 1), 1);  // 65526 + 1 + 10 > 65535
    EXPECT_EQ(out.GetCapacity(), 131070);
    out.Close();
}

TEST(OBufferStreamTest, CloseReleasesAndWriteAfterCloseRestartsAt0x80000) {
    OBufferStream out;
    ASSERT_EQ(out.Write("abc", 3), 3);
    out.Close();
    EXPECT_EQ(out.GetCapacity(), 0);
    EXPECT_EQ(out.GetPosition(), 0);
    EXPECT_EQ(out.GetBuffer(), nullptr);
    ASSERT_EQ(out.Write("de", 2), 2);
    EXPECT_EQ(out.GetCapacity(), 0x80000);
    EXPECT_EQ(out.ToString(), "de");
    out.Reset();  // the same as Close
    EXPECT_EQ(out.GetCapacity(), 0);
}

TEST(OBufferStreamTest, BadWritesFail) {
    OBufferStream out;
    EXPECT_EQ(out.Write("a", -1), -1);
    EXPECT_EQ(out.Write(nullptr, 3), -1);
    EXPECT_EQ(out.Write(nullptr, 0), 0);
    EXPECT_EQ(out.GetPosition(), 0);
    out.Close();
}

}  // namespace
