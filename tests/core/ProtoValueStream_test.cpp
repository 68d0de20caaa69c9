// The binary encoding of ProtoValue in IProtoValueStream / OProtoValueStream and the
// encode / decode convenience functions. The encoding is a file format (resume meta files):
// the byte vectors here are fixed.
#include "commonlib/core/ProtoValueStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValueCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns exactly the bytes the stream wrote, or an empty vector when WriteValue returns zero or
// less. An empty result alone doesn't tell the two apart, so tests that expect a refusal pass
// written and check for -1. The bytes are copied out before Close, so the result doesn't depend on
// the stream's buffer afterwards.
Bytes Encode(const ProtoValue& value, int64_t* written = nullptr) {
    OProtoValueStream out;
    const int64_t n = out.WriteValue(value);
    if (written) {
        *written = n;
    }
    Bytes bytes;
    if (n > 0) {
        bytes.assign(out.GetBuffer(), out.GetBuffer() + out.GetPosition());
    }
    out.Close();
    return bytes;
}

// Passes on the result of ReadValue unchanged: the number of bytes consumed, 0 when there is
// nothing to read, -1 on failure. The count may be smaller than bytes.size(), because bytes after
// the first value stay unread. The caller's vector outlives the stream, so its data stays valid
// until Close.
int64_t Decode(const Bytes& bytes, ProtoValue& value) {
    IProtoValueStream in(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    const int64_t n = in.ReadValue(value);
    in.Close();
    return n;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Inserts b before a on purpose: the expected vector has a first, which shows that the order on
// disk comes from the keys and not from insertion.
ProtoValue ObjectBA() {
    ProtoValue v;
    v[u"b"] = ProtoValue(1);
    v[u"a"] = ProtoValue();
    return v;
}

// Every tag, nested, without empty containers.
ProtoValue EveryTagTree() {
    // Empty arrays and objects are left out because they read back as null, and the round trip
    // tests compare the decoded tree with this one for equality.
    ProtoValue v;
    v[u"null"] = ProtoValue();
    v[u"int"] = ProtoValue(int64_t{-1234567890123});
    v[u"max"] = ProtoValue(std::numeric_limits<int64_t>::max());
    v[u"min"] = ProtoValue(std::numeric_limits<int64_t>::min());
    v[u"real"] = ProtoValue(-0.1);
    v[u"inf"] = ProtoValue(std::numeric_limits<double>::infinity());
    // The explicit length 7 counts three binary bytes, the space and "raw". Without it the leading
    // zero byte would end the data.
    v[u"bytes"] = ProtoValue("\x00\xff\x80 raw", 7);
    // Unlike empty containers, empty bytes and empty wide strings keep their type when read back,
    // so they can be part of this tree.
    v[u"emptybytes"] = ProtoValue(ProtoValue::BytesType);
    // The last character lies outside the BMP and takes two UTF-16 units, so this string has 10
    // units and a length prefix of 20 bytes.
    v[u"wide"] = ProtoValue(u"中文 text \U0001F600");
    v[u"emptywide"] = ProtoValue(ProtoValue::StringType);
    v[u"键"] = ProtoValue(7);
    ProtoValue& list = v[u"list"];
    list.append(ProtoValue(1));
    list.append(ProtoValue(2.5));
    list.append(ProtoValue(u"x"));
    list.append(ProtoValue());
    // The list has four elements here, so index 4 equals its size and appends a null. The key
    // turns that null into an object, and append turns the new member into an array: three levels
    // from one line.
    list[4][u"deep"].append(ProtoValue("b", 1));
    ProtoValue& gl = v[u"gl"];
    // Fifty [first, last] pairs give repeated nesting and varints of several lengths: i = 0 gives
    // [0, 65535], i = 1 gives [1048576, 1114111].
    for (int64_t i = 0; i < 50; ++i) {
        ProtoValue range;
        range.append(ProtoValue(i * 1048576));
        range.append(ProtoValue(i * 1048576 + 65535));
        gl.append(range);
    }
    return v;
}

struct Vector {
    const char* what;
    ProtoValue value;
    Bytes bytes;
};

// The table serves both directions, so a row must be the exact encoding of its value. A tag byte
// comes first. Integers, lengths and counts are varints, low seven bits first, with 0x80 set on
// bytes that have a successor: 300 = 2 * 128 + 44 gives AC 02. Negative integers are written as
// their unsigned 64-bit pattern, so -1 takes ten varint bytes. Doubles are eight little-endian
// bytes. Wide string lengths count bytes, not units: "ab" has length 4. Object keys have a length
// but no tag.
std::vector<Vector> Vectors() {
    return {
        {"null", ProtoValue(), {0x00}},
        {"integer 0", ProtoValue(0), {0x01, 0x00}},
        {"integer 127", ProtoValue(127), {0x01, 0x7F}},
        {"integer 128", ProtoValue(128), {0x01, 0x80, 0x01}},
        {"integer 300", ProtoValue(300), {0x01, 0xAC, 0x02}},
        {"integer -1",
         ProtoValue(-1),
         {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"integer max",
         ProtoValue(std::numeric_limits<int64_t>::max()),
         {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"integer min",
         ProtoValue(std::numeric_limits<int64_t>::min()),
         {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"double 1.5", ProtoValue(1.5), {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}},
        {"double -2", ProtoValue(-2.0), {0x02, 0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {"bytes", ProtoValue("a\0\xff", 3), {0x03, 0x03, 0x61, 0x00, 0xFF}},
        {"empty bytes", ProtoValue(ProtoValue::BytesType), {0x03, 0x00}},
        {"wide ab", ProtoValue(u"ab"), {0x04, 0x04, 0x61, 0x00, 0x62, 0x00}},
        {"wide CJK", ProtoValue(u"中"), {0x04, 0x02, 0x2D, 0x4E}},
        {"empty wide", ProtoValue(ProtoValue::StringType), {0x04, 0x00}},
        {"object b=1 a=null",
         ObjectBA(),
         {0x06, 0x02, 0x02, 0x61, 0x00, 0x00, 0x02, 0x62, 0x00, 0x01, 0x01}},
        {"array [1, \"a\", null]",
         [] {
             // Expected bytes: tag 05, count 03, then 01 01 for the integer, 04 02 61 00 for the
             // string and 00 for null. Elements keep the order in which they were appended.
             ProtoValue v;
             v.append(ProtoValue(1));
             v.append(ProtoValue(u"a"));
             v.append(ProtoValue());
             return v;
         }(),
         {0x05, 0x03, 0x01, 0x01, 0x04, 0x02, 0x61, 0x00, 0x00}},
        {"keys B a b in UTF-16 order",
         [] {
             // The members are written as B (0x42), a (0x61), b (0x62). Units are compared by
             // number, so upper case precedes lower case whatever the insertion order or locale.
             ProtoValue v;
             v[u"b"] = ProtoValue(1);
             v[u"a"] = ProtoValue(2);
             v[u"B"] = ProtoValue(3);
             return v;
         }(),
         {0x06, 0x03, 0x02, 0x42, 0x00, 0x01, 0x03, 0x02, 0x61, 0x00, 0x01, 0x02, 0x02, 0x62, 0x00,
          0x01, 0x01}},
    };
}

TEST(ProtoValueStreamTest, EdgeCaseVectorsEncode) {
    for (const Vector& v : Vectors()) {
        SCOPED_TRACE(v.what);
        int64_t written = 0;
        EXPECT_EQ(Encode(v.value, &written), v.bytes);
        EXPECT_EQ(written, static_cast<int64_t>(v.bytes.size()));
    }
}

TEST(ProtoValueStreamTest, EdgeCaseVectorsDecode) {
    for (const Vector& v : Vectors()) {
        SCOPED_TRACE(v.what);
        ProtoValue decoded;
        // Comparing the result with the full size shows that the decoder consumed the whole
        // vector, not just enough of it to build an equal value.
        EXPECT_EQ(Decode(v.bytes, decoded), static_cast<int64_t>(v.bytes.size()));
        EXPECT_EQ(decoded, v.value);
    }
}

TEST(ProtoValueStreamTest, DoubleBitsSurvive) {
    // Includes values that a conversion through text or a numeric comparison could lose: the sign
    // of -0.0, the smallest subnormal 5e-324, infinity and NaN.
    for (double d : {0.0, -0.0, 1e308, 5e-324, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        ProtoValue decoded;
        // 9 is the tag byte plus the eight bytes of the double.
        ASSERT_EQ(Decode(Encode(ProtoValue(d)), decoded), 9);
        EXPECT_EQ(decoded, ProtoValue(d)) << d;  // compares bits, NaN included
    }
}

// The tag of an empty container is written but lost on reading, so encode and decode are not exact
// inverses here. Code that needs to tell an empty array from null can't rely on this format.
TEST(ProtoValueStreamTest, EmptyContainersEncodeAsCountZeroAndReadBackAsNull) {
    struct Row {
        ProtoValue value;
        Bytes bytes;
    };
    const Row rows[] = {{ProtoValue(ProtoValue::ArrayType), {0x05, 0x00}},
                        {ProtoValue(ProtoValue::ObjectType), {0x06, 0x00}}};
    for (const Row& row : rows) {
        EXPECT_EQ(Encode(row.value), row.bytes);
        ProtoValue decoded;
        EXPECT_EQ(Decode(row.bytes, decoded), 2);
        EXPECT_TRUE(decoded.isNull());
    }
    // Inside an array the empty container is a null element.
    ProtoValue outer;
    outer.append(ProtoValue(ProtoValue::ArrayType));
    // 05 01 is the outer array with one element, 05 00 the empty inner one.
    EXPECT_EQ(Encode(outer), (Bytes{0x05, 0x01, 0x05, 0x00}));
    ProtoValue decoded;
    // The inner container's two bytes are still consumed, which gives 4. Encoding the decoded
    // value again would give 05 01 00, as its element is now a plain null.
    EXPECT_EQ(Decode(Encode(outer), decoded), 4);
    // The type and size must be asserted before the index below: on a null value, operator[] would
    // itself create an element and hide a failed decode.
    ASSERT_EQ(decoded.type(), ProtoValue::ArrayType);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0].isNull());
}

TEST(ProtoValueStreamTest, RoundTripOfEveryTag) {
    const ProtoValue tree = EveryTagTree();
    const Bytes bytes = Encode(tree);
    ASSERT_FALSE(bytes.empty());
    ProtoValue decoded;
    EXPECT_EQ(Decode(bytes, decoded), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(decoded, tree);
    // Re-encoding must give identical bytes, which also covers the member order and the choice of
    // the shortest varints.
    EXPECT_EQ(Encode(decoded), bytes);
}

TEST(ProtoValueStreamTest, ConvenienceFunctions) {
    const ProtoValue tree = EveryTagTree();
    // The old content shows that EncodeProtoValue replaces the string and doesn't append to it.
    std::string bytes = "old content";
    ASSERT_TRUE(EncodeProtoValue(tree, bytes));
    const Bytes expected = Encode(tree);
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
    ProtoValue decoded;
    ASSERT_TRUE(DecodeProtoValue(bytes, decoded));
    EXPECT_EQ(decoded, tree);

    ProtoValue untouched(5);
    // Empty input counts as a failure here, whereas ReadValue reports it as 0, the end of the
    // data.
    EXPECT_FALSE(DecodeProtoValue(std::string(), untouched));
    // An integer tag followed by a varint byte that announces another one, which isn't there.
    EXPECT_FALSE(DecodeProtoValue(std::string("\x01\x80", 2), untouched));
    EXPECT_EQ(untouched, ProtoValue(5)) << "target unchanged on failure";
    ProtoValue nullValue;
    EXPECT_TRUE(EncodeProtoValue(nullValue, bytes));
    // Built with a count, because the literal "\0" converted to std::string would give an empty
    // string and not one zero byte.
    EXPECT_EQ(bytes, std::string(1, '\0'));
}

// ReadVarint returns the number of bytes read, 0 at the end of the data and -1 when the number is
// cut short or longer than ten bytes. Ten is the limit because nine bytes carry 63 bits and the
// tenth holds the last one.
TEST(ProtoValueStreamTest, VarintReading) {
    struct Row {
        Bytes bytes;
        int32_t result;
        uint64_t value;
    };
    const Row rows[] = {
        {{}, 0, 0},
        {{0x00}, 1, 0},
        {{0xAC, 0x02}, 2, 300},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 10, UINT64_MAX},
        {{0x80}, -1, 0},                                                              // cut short
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, -1, 0},  // 11 bytes
    };
    for (const Row& row : rows) {
        IProtoValueStream in(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()), false);
        uint64_t value = 0;
        EXPECT_EQ(in.ReadVarint(value), row.result);
        // In rows with a result of 0 or -1 the value column is only filler and isn't compared.
        if (row.result > 0) {
            EXPECT_EQ(value, row.value);
        }
        in.Close();
    }
}

TEST(ProtoValueStreamTest, VarintWriting) {
    OProtoValueStream out;
    EXPECT_EQ(out.WriteVarint(0), 1);
    EXPECT_EQ(out.WriteVarint(300), 2);
    EXPECT_EQ(out.WriteVarint(UINT64_MAX), 10);
    // The position adds up over the calls: 1 + 2 + 10.
    EXPECT_EQ(out.GetPosition(), 13);
    out.Close();
}

TEST(ProtoValueStreamTest, MalformedVarintsFail) {
    const std::vector<Bytes> bad = {
        // integer tag, then 11 continuation bytes
        {0x01, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
        // 01 80 at the very end of the data
        {0x01, 0x80},
        {0x05, 0x02, 0x01, 0x80},
    };
    for (const Bytes& bytes : bad) {
        ProtoValue v;
        // In the last row the varint is cut short inside the first of two array elements. The
        // failure of an element fails the whole value, and the caller gets null rather than a
        // partly filled array.
        EXPECT_EQ(Decode(bytes, v), -1);
        EXPECT_TRUE(v.isNull());
    }
}

TEST(ProtoValueStreamTest, ReadValueAtTheEndIsZero) {
    // Two values back to back without a separator: 01 AC 02 and 04 02 7A 00. The reads below
    // depend on the stream stopping exactly behind the first value.
    Bytes both = Concat({Encode(ProtoValue(300)), Encode(ProtoValue(u"z"))});
    IProtoValueStream in(both.data(), static_cast<uint32_t>(both.size()), false);
    ProtoValue first;
    ProtoValue second;
    ProtoValue third;
    EXPECT_EQ(in.ReadValue(first), 3);
    EXPECT_EQ(in.ReadValue(second), 4);
    // 0 is how a caller reading a sequence of values learns that it has ended, as distinct from -1
    // for damaged data.
    EXPECT_EQ(in.ReadValue(third), 0);
    EXPECT_EQ(first, ProtoValue(300));
    EXPECT_EQ(second, ProtoValue(u"z"));
    EXPECT_TRUE(third.isNull());
    in.Close();
}

TEST(ProtoValueStreamTest, DecodingRules) {
    struct Row {
        const char* what;
        Bytes bytes;
        int64_t result;
        ProtoValue expected;
    };
    // The key in the data is four bytes long, "a" and a zero unit, but becomes just "a". The
    // result is still 9, since the full stated length is consumed.
    ProtoValue keyA;
    keyA[u"a"] = ProtoValue(5);
    // The data states two members, both with key "a", and the object ends up with one. Its size
    // can therefore be smaller than the stored count.
    ProtoValue lastWins;
    lastWins[u"a"] = ProtoValue(2);
    const std::vector<Row> rows = {
        {"key ends at its first zero unit",
         {0x06, 0x01, 0x04, 0x61, 0x00, 0x00, 0x00, 0x01, 0x05},
         9,
         keyA},
        {"repeated key keeps the last value",
         {0x06, 0x02, 0x02, 0x61, 0x00, 0x01, 0x01, 0x02, 0x61, 0x00, 0x01, 0x02},
         12,
         lastWins},
        {"odd wide length: length / 2 units", {0x04, 0x03, 0x61, 0x00, 0x62}, 5, ProtoValue(u"a")},
        {"wide string keeps zero units",
         {0x04, 0x04, 0x61, 0x00, 0x00, 0x00},
         6,
         ProtoValue(u"a\0", 2)},
        {"trailing bytes are not read", {0x01, 0x05, 0xFF, 0xFF}, 2, ProtoValue(5)},
    };
    // The result matters as much as the value: an odd length of 3 yields one unit, yet its third
    // byte is consumed too, so the next read would start at the right place.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProtoValue v;
        EXPECT_EQ(Decode(row.bytes, v), row.result);
        EXPECT_EQ(v, row.expected);
    }
}

TEST(ProtoValueStreamTest, HostileEncodingsFailAtOnce) {
    // The large lengths and counts must be checked against the bytes left before they are used for
    // allocation or arithmetic. FF FF FF FF 0F is 4294967295 with one byte of data behind it,
    // while 2^64-1 and 2^63 would turn negative if converted to a signed 64-bit number.
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"unknown tag 7", {0x07}},
        {"unknown tag 0xFF", {0xFF, 0x00}},
        {"bytes length 4 GiB", {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}},
        {"bytes length 2^64-1", {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {"wide length past the end", {0x04, 0x06, 0x61, 0x00, 0x62, 0x00}},
        {"array count past the end", {0x05, 0x03, 0x00, 0x00}},
        {"array count 2^63", {0x05, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        {"object count past the end", {0x06, 0x02, 0x02, 0x61, 0x00, 0x00}},
        {"key length past the end", {0x06, 0x01, 0x7F, 0x61, 0x00, 0x00}},
        {"double cut short", {0x02, 0x00, 0x00, 0x00}},
        {"member value missing", {0x06, 0x01, 0x02, 0x61, 0x00}},
    };
    for (const auto& [what, bytes] : rows) {
        SCOPED_TRACE(what);
        ProtoValue v;
        EXPECT_EQ(Decode(bytes, v), -1);
        EXPECT_TRUE(v.isNull());
    }
}

// Builds depth one-element arrays around the integer 1, in 2 * depth + 2 bytes. Depth 2 gives 05
// 01 05 01 01 01. The bytes are written directly because the encoder refuses the deeper cases.
Bytes NestedArrays(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        bytes.push_back(0x05);
        bytes.push_back(0x01);
    }
    bytes.push_back(0x01);
    bytes.push_back(0x01);
    return bytes;
}

TEST(ProtoValueStreamTest, NestingDepthIsBounded) {
    ProtoValue v;
    // The limit is inclusive: kProtoValueMaxDepth arrays around an integer pass in both
    // directions, and one more array fails.
    const Bytes deepest = NestedArrays(kProtoValueMaxDepth);
    EXPECT_EQ(Decode(deepest, v), static_cast<int64_t>(deepest.size()));
    EXPECT_EQ(Encode(v), deepest);

    ProtoValue tooDeep;
    EXPECT_EQ(Decode(NestedArrays(kProtoValueMaxDepth + 1), tooDeep), -1);
    EXPECT_TRUE(tooDeep.isNull());
    // A hostile file nesting a million levels fails without exhausting the stack.
    EXPECT_EQ(Decode(NestedArrays(1000000), tooDeep), -1);

    // The encoder refuses what the decoder would refuse.
    ProtoValue built(1);
    // Wraps the integer from the inside out until it has one array too many, the same shape as the
    // refused input above.
    for (int i = 0; i < kProtoValueMaxDepth + 1; ++i) {
        ProtoValue outer;
        // Moving keeps the cost of a pass constant; copying would duplicate the whole tree built
        // so far. The moved-from value is refilled on the next line.
        outer.append(std::move(built));
        built = std::move(outer);
    }
    int64_t written = 0;
    EXPECT_TRUE(Encode(built, &written).empty());
    EXPECT_EQ(written, -1);
}

TEST(ProtoValueStreamTest, EveryPrefixOfAValidEncodingFails) {
    const Bytes full = Encode(EveryTagTree());
    // Stops before the full size, as the complete encoding would succeed. A shorter piece can't
    // pass for a smaller value, since the member count at the front still promises what was cut
    // off.
    for (size_t n = 0; n < full.size(); ++n) {
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        // Owned copies of exactly n bytes: ASan sees any read past them.
        IProtoValueStream in(prefix.data(), static_cast<uint32_t>(n), true);
        ProtoValue v;
        EXPECT_EQ(in.ReadValue(v), n == 0 ? 0 : -1) << "prefix of " << n << " bytes";
        EXPECT_TRUE(v.isNull());
        in.Close();
    }
}

TEST(ProtoValueStreamTest, FlippedBytesNeverCrash) {
    const Bytes full = Encode(EveryTagTree());
    int failures = 0;
    int successes = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        // Eight single-bit flips and one inversion of the whole byte, so nine damaged copies for
        // each position.
        for (uint8_t mask : {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}) {
            Bytes corrupted = full;
            corrupted[i] ^= mask;
            IProtoValueStream in(corrupted.data(), static_cast<uint32_t>(corrupted.size()), true);
            ProtoValue v;
            const int64_t n = in.ReadValue(v);
            in.Close();
            // 0 isn't accepted, because it means the end of the data and there is data here.
            ASSERT_TRUE(n == -1 || (n > 0 && n <= static_cast<int64_t>(corrupted.size())));
            if (n > 0) {
                ++successes;
                // What decodes re-encodes to something that decodes the same.
                ProtoValue again;
                // The new bytes are not compared with the damaged ones, as they may differ, for
                // example when a repeated key was merged. Comparing the values works because the
                // decoder has already turned empty containers into null.
                const Bytes reencoded = Encode(v);
                ASSERT_EQ(Decode(reencoded, again), static_cast<int64_t>(reencoded.size()));
                ASSERT_EQ(again, v);
            } else {
                ++failures;
                EXPECT_TRUE(v.isNull());
            }
        }
    }
    // Both outcomes must occur. Otherwise a decoder that refused or accepted everything would pass
    // this test.
    EXPECT_GT(failures, 0);
    EXPECT_GT(successes, 0);
}

}  // namespace
