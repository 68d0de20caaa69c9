// The whole-buffer codec the meta files go through.
#include "commonlib/core/ProtoValueCodec.h"

#include <gtest/gtest.h>

namespace {

TEST(ProtoValueCodec, DecodesExactlyOneValue) {
    ProtoValue value;
    value[u"fs"] = int64_t{3000000};
    value[u"fh"] = u"abc";
    std::string bytes;
    ASSERT_TRUE(EncodeProtoValue(value, bytes));

    ProtoValue back;
    ASSERT_TRUE(DecodeProtoValue(bytes, back));
    EXPECT_EQ(value, back);

    // Bytes after the value (a longer old file written over from the start) mean the data
    // is not what was saved.
    ProtoValue untouched;
    untouched[u"keep"] = int64_t{1};
    EXPECT_FALSE(DecodeProtoValue(bytes + std::string("\x00\x01", 2), untouched));
    EXPECT_EQ(1, untouched.get(u"keep").integer());
    EXPECT_FALSE(DecodeProtoValue(std::string(), untouched));
}

}  // namespace
