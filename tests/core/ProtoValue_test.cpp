// The ProtoValue value tree.
#include "commonlib/core/ProtoValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs f, expects a ProtoValueException and returns it.
template <class F>
ProtoValueException Raised(F f) {
    // Other exception types are not caught here and reach the test framework, which reports them
    // as a failure of the calling test.
    try {
        f();
    } catch (const ProtoValueException& e) {
        return e;
    }
    // FAIL() can't be used in a function that returns a value, so the failure is recorded and
    // execution goes on to the return below.
    ADD_FAILURE() << "no ProtoValueException";
    // Code 0 differs from the codes 1 to 4 that the tests expect, so a caller's own check fails as
    // well.
    return ProtoValueException(0, u"", u"", 0);
}

TEST(ProtoValueTest, ConstructionByTypeGivesEmptyPayloads) {
    struct Row {
        ProtoValue::ValueType type;
        size_t size;
    };
    const Row rows[] = {
        {ProtoValue::NullType, 0},   {ProtoValue::IntegerType, 0}, {ProtoValue::RealType, 0},
        {ProtoValue::BytesType, 0},  {ProtoValue::StringType, 0},  {ProtoValue::ArrayType, 0},
        {ProtoValue::ObjectType, 0},
    };
    // size() counts elements or members, so scalars report 0 just like empty containers and null
    // do.
    for (const Row& row : rows) {
        ProtoValue v(row.type);
        EXPECT_EQ(v.type(), row.type);
        EXPECT_EQ(v.size(), row.size);
    }
    EXPECT_EQ(ProtoValue(ProtoValue::IntegerType).integer(), 0);
    EXPECT_EQ(ProtoValue(ProtoValue::RealType).real(), 0.0);
    EXPECT_EQ(ProtoValue(ProtoValue::StringType).string(), u"");
    EXPECT_EQ(ProtoValue().type(), ProtoValue::NullType);
}

// The binary encoding uses these numbers as its tag bytes. Renumbering the enum would make
// existing files unreadable, even if all the code still compiled.
TEST(ProtoValueTest, TagValuesAreFixed) {
    EXPECT_EQ(ProtoValue::NullType, 0);
    EXPECT_EQ(ProtoValue::IntegerType, 1);
    EXPECT_EQ(ProtoValue::RealType, 2);
    EXPECT_EQ(ProtoValue::BytesType, 3);
    EXPECT_EQ(ProtoValue::StringType, 4);
    EXPECT_EQ(ProtoValue::ArrayType, 5);
    EXPECT_EQ(ProtoValue::ObjectType, 6);
}

TEST(ProtoValueTest, ConstructionFromValues) {
    EXPECT_EQ(ProtoValue(int64_t{-7}).integer(), -7);
    EXPECT_EQ(ProtoValue(42).type(), ProtoValue::IntegerType);
    // There is no boolean type: true is stored as the integer 1 and can't be told apart from it
    // later.
    EXPECT_EQ(ProtoValue(true).integer(), 1);
    EXPECT_EQ(ProtoValue(2.5).real(), 2.5);
    EXPECT_EQ(ProtoValue(u"wide").string(), u"wide");
    // The length 4 includes the embedded zero unit. A string built from the pointer alone would
    // stop after "ab".
    EXPECT_EQ(ProtoValue(std::u16string(u"ab\0c", 4)).string().size(), 4u);
    EXPECT_EQ(ProtoValue(u"abcdef", 3).string(), u"abc");
    // The character type of the literal selects the payload: char with a length gives BytesType,
    // char16_t gives StringType.
    ProtoValue bytes("a\0b", 3);
    EXPECT_EQ(bytes.type(), ProtoValue::BytesType);
    EXPECT_EQ(bytes.bytes(), std::string("a\0b", 3));
    // The temporary ProtoValue lives until the end of the full expression, long enough for the
    // u16string to copy from the pointer. Storing the pointer for later use would leave it
    // dangling.
    EXPECT_EQ(std::u16string(ProtoValue(u"zt").c_string()), u"zt");
}

TEST(ProtoValueTest, NullReadsAsSharedDefaults) {
    const ProtoValue null;
    EXPECT_EQ(null.integer(), 0);
    EXPECT_EQ(null.real(), 0.0);
    EXPECT_EQ(null.string(), u"");
    EXPECT_EQ(null.size(), 0u);
    // Comparing addresses shows that null hands out references to shared objects and not to
    // something stored in the value itself.
    EXPECT_EQ(&null.integer(), &ProtoValue::ZeroInteger());
    EXPECT_EQ(&null.real(), &ProtoValue::ZeroReal());
    EXPECT_EQ(&null.string(), &ProtoValue::EmptyString());
    EXPECT_TRUE(ProtoValue::NullValue().isNull());
}

// The code depends on the kind of access and not on the actual type: 3 for the typed accessors, 2
// for a key, 1 for an index. An index on an object or a string therefore reports "out of range",
// although the type is what doesn't fit.
TEST(ProtoValueTest, WrongTypeAccessRaisesTheTableCodes) {
    struct Row {
        const char* what;
        ProtoValue value;
        int which;  // 0 integer, 1 real, 2 string, 3 key, 4 index
        int32_t code;
        std::u16string message;
    };
    const std::vector<Row> rows = {
        {"integer of real", ProtoValue(1.5), 0, 3, u"ProtoValue::integer wrong type"},
        {"integer of string", ProtoValue(u"x"), 0, 3, u"ProtoValue::integer wrong type"},
        {"real of integer", ProtoValue(1), 1, 3, u"ProtoValue::real wrong type"},
        {"string of bytes", ProtoValue("ab", 2), 2, 3, u"ProtoValue::string wrong type"},
        {"string of array", ProtoValue(ProtoValue::ArrayType), 2, 3,
         u"ProtoValue::string wrong type"},
        {"key on integer", ProtoValue(5), 3, 2, u"ProtoValue operator[string] wrong type"},
        {"key on array", ProtoValue(ProtoValue::ArrayType), 3, 2,
         u"ProtoValue operator[string] wrong type"},
        {"index on object", ProtoValue(ProtoValue::ObjectType), 4, 1,
         u"ProtoValue operator[int] out of range"},
        {"index on string", ProtoValue(u"s"), 4, 1, u"ProtoValue operator[int] out of range"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A non-const copy, because operator[] may change its value. The row stays as it was and
        // serves as the reference for the last check.
        ProtoValue v = row.value;
        ProtoValueException e = Raised([&] {
            switch (row.which) {
                case 0:
                    (void)v.integer();
                    break;
                case 1:
                    (void)v.real();
                    break;
                case 2:
                    (void)v.string();
                    break;
                case 3:
                    (void)v[u"a"];
                    break;
                default:
                    (void)v[0];
                    break;
            }
        });
        EXPECT_EQ(e.code(), row.code);
        EXPECT_EQ(e.errMsg(), row.message);
        // File and line are checked just for being filled in, as their exact values move with
        // edits to the source.
        EXPECT_FALSE(e.file().empty());
        EXPECT_GT(e.line(), 0);
        // A refused access must not convert the value, in contrast to null, which a key or an
        // index does convert.
        EXPECT_EQ(v, row.value) << "value unchanged";
    }
}

TEST(ProtoValueTest, ExceptionIsAnIException) {
    ProtoValue v(1.5);
    try {
        (void)v.integer();
        // Reached when the accessor doesn't throw; without it the test would pass with no check
        // having run.
        FAIL();
    } catch (const IException& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_NE(e.Describe().find(u"code:3 errMsg:ProtoValue::integer wrong type"),
                  std::u16string::npos);
        // rfind with position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(e.Describe().rfind(u"[Exception]", 0), 0u);
    }
}

TEST(ProtoValueTest, IndexAccess) {
    ProtoValue v;
    // Naming the element is enough to create it: null becomes an array, and index 0, equal to its
    // size, appends a null.
    v[0];
    EXPECT_EQ(v.type(), ProtoValue::ArrayType);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].isNull());
    // The array has one element, so index 1 would append but index 2 would leave a gap and raises.
    // The size check below shows that nothing was added before the exception.
    ProtoValueException e = Raised([&] { v[2]; });
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.errMsg(), u"ProtoValue operator[int] out of range");
    EXPECT_EQ(v.size(), 1u);
    v[1] = ProtoValue(7);  // index == size() appends
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].integer(), 7);
    EXPECT_EQ(Raised([&] { v[-1]; }).code(), 1);
    // size_t and unsigned indexes must reach the same element as int does.
    v[size_t{0}] = ProtoValue(u"first");
    EXPECT_EQ(v[0u].string(), u"first");
}

TEST(ProtoValueTest, KeyAccess) {
    ProtoValue v;
    // Like an index, a key on null converts the value and inserts a null member, even if nothing
    // is assigned. Use has or get for lookups that must not change the tree.
    v[u"a"];
    EXPECT_EQ(v.type(), ProtoValue::ObjectType);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_TRUE(v.has(u"a"));
    EXPECT_TRUE(v[u"a"].isNull());
    v[std::u16string(u"b")] = ProtoValue(2);
    EXPECT_EQ(v.get(u"b").integer(), 2);
}

TEST(ProtoValueTest, AppendMakesOneElementArrayOfNull) {
    ProtoValue v;
    v.append(ProtoValue(3));
    EXPECT_EQ(v.type(), ProtoValue::ArrayType);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].integer(), 3);
    ProtoValue s(u"x");
    // Append on a value that is neither null nor an array raises the same code as an index out of
    // range.
    EXPECT_EQ(Raised([&] { s.append(ProtoValue(1)); }).code(), 1);
}

TEST(ProtoValueTest, HasAndGetNeverInsert) {
    ProtoValue v;
    v[u"a"] = ProtoValue(1);
    EXPECT_TRUE(v.get(u"missing").isNull());
    // A missing key yields the shared null object itself, so the returned reference doesn't point
    // into v.
    EXPECT_EQ(&v.get(u"missing"), &ProtoValue::NullValue());
    EXPECT_FALSE(v.has(u"missing"));
    EXPECT_EQ(v.size(), 1u);
    EXPECT_FALSE(ProtoValue(5).has(u"a"));
    EXPECT_TRUE(ProtoValue(5).get(u"a").isNull());
    ProtoValue null;
    EXPECT_TRUE(null.get(u"a").isNull());
    // get leaves a null value null, whereas operator[] with the same key would have made it an
    // object.
    EXPECT_TRUE(null.isNull());
}

TEST(ProtoValueTest, ObjectIterationIsByUtf16KeyOrder) {
    ProtoValue v;
    v[u"b"] = ProtoValue(1);
    v[u"a"] = ProtoValue(2);
    v[u"B"] = ProtoValue(3);
    std::vector<std::u16string> keys;
    std::vector<int64_t> values;
    for (auto it = v.begin(); it != v.end(); ++it) {
        keys.push_back(it.key());
        values.push_back(it.value().integer());
    }
    // Sorted by unit value: B is 0x42, a is 0x61, b is 0x62. The values 3, 2, 1 show that they
    // travel with their keys.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"B", u"a", u"b"}));
    EXPECT_EQ(values, (std::vector<int64_t>{3, 2, 1}));
    // At the end of an object key() gives an empty string and doesn't raise.
    EXPECT_EQ(v.end().key(), u"");
}

TEST(ProtoValueTest, ArrayIterationKeepsOrder) {
    ProtoValue v;
    v.append(ProtoValue(1));
    v.append(ProtoValue(u"two"));
    v.append(ProtoValue(3.0));
    auto it = v.begin();
    EXPECT_EQ(it.value().integer(), 1);
    ++it;
    EXPECT_EQ(it.value().string(), u"two");
    it++;
    EXPECT_EQ(it.value().real(), 3.0);
    ++it;
    EXPECT_TRUE(it == v.end());
    // Array elements have no key, so asking for one raises code 4 even though the iterator points
    // at a valid element.
    EXPECT_EQ(Raised([&] { (void)v.begin().key(); }).code(), 4);
}

TEST(ProtoValueTest, ScalarIteratesOnceAndKeyRaisesCode4) {
    const ProtoValue five(5);
    int steps = 0;
    // A scalar behaves like a sequence with itself as the single element, so generic loops need no
    // special case for it.
    for (auto it = five.begin(); it != five.end(); ++it) {
        EXPECT_EQ(it.value().integer(), 5);
        ProtoValueException e = Raised([&] { (void)it.key(); });
        EXPECT_EQ(e.code(), 4);
        // The space at the end belongs to the message; the comparison is exact.
        EXPECT_EQ(e.errMsg(), u"ProtoIteratorBase::key() wrong type ");
        ++steps;
    }
    // The count proves that the loop body ran. With no step, the checks inside it would have been
    // skipped silently.
    EXPECT_EQ(steps, 1);
    const ProtoValue null;
    EXPECT_TRUE(null.begin() == null.end());
}

TEST(ProtoValueTest, IteratorEquality) {
    ProtoValue a;
    a[u"x"] = ProtoValue(1);
    a[u"y"] = ProtoValue(2);
    // The copy has equal contents, so a difference between the iterators below can come from the
    // container alone.
    ProtoValue b = a;
    EXPECT_TRUE(a.begin() == a.begin());
    EXPECT_FALSE(a.begin() == b.begin());  // same key, other container
    EXPECT_TRUE(a.end() == b.end());       // both at the end
    auto it = a.begin();
    ++it;
    EXPECT_FALSE(it == a.begin());
}

TEST(ProtoValueTest, MutableIteratorWritesThrough) {
    ProtoValue v;
    v[u"a"] = ProtoValue(1);
    for (auto it = v.begin(); it != v.end(); ++it) {
        // value() returns a reference into the container, so the assignment replaces the member
        // and leaves its key alone.
        it.value() = ProtoValue(9);
    }
    EXPECT_EQ(v[u"a"].integer(), 9);
}

TEST(ProtoValueTest, CopyIsDeep) {
    ProtoValue source;
    source[u"list"].append(ProtoValue(1));
    source[u"name"] = ProtoValue(u"n");
    ProtoValue copy = source;
    // The nested list is the critical part: a shallow copy would share it, and the source would
    // then have two elements as well.
    copy[u"list"].append(ProtoValue(2));
    copy[u"name"].string() = u"changed";
    copy[u"new"] = ProtoValue(3);
    EXPECT_EQ(source.size(), 2u);
    EXPECT_EQ(source[u"list"].size(), 1u);
    EXPECT_EQ(source[u"name"].string(), u"n");
    ProtoValue assigned;
    assigned = source;
    EXPECT_EQ(assigned, source);
    // A second name for the same object makes source and target identical. An assignment that
    // cleared its target first would lose the value here.
    const ProtoValue& self = assigned;
    assigned = self;  // self-assignment keeps the value
    EXPECT_EQ(assigned, source);
}

TEST(ProtoValueTest, MoveLeavesNull) {
    ProtoValue a(u"text");
    ProtoValue b(std::move(a));
    // The moved-from value is null by contract, which is more than the valid but unspecified state
    // of standard library types.
    EXPECT_TRUE(a.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.string(), u"text");
    b.clear();
    EXPECT_TRUE(b.isNull());
}

TEST(ProtoValueTest, Equality) {
    EXPECT_EQ(ProtoValue(1), ProtoValue(1));
    // The type is part of the comparison: 1 and 1.0 differ although they are numerically equal.
    EXPECT_NE(ProtoValue(1), ProtoValue(1.0));
    EXPECT_NE(ProtoValue(0.0), ProtoValue(-0.0));  // reals compare by their bits
    EXPECT_NE(ProtoValue("a", 1), ProtoValue(u"a"));
    EXPECT_EQ(ProtoValue(ProtoValue::ArrayType), ProtoValue(ProtoValue::ArrayType));
    // An empty array isn't equal to null, so writing one to the binary format and reading it back
    // gives an unequal value.
    EXPECT_NE(ProtoValue(ProtoValue::ArrayType), ProtoValue());
}

}  // namespace
