// The validators the fixture server sends and the If-Range rule it answers by: a client's
// resume across a changed file is only as well tested as these are right.
#include "tools/testserver/Validators.h"

#include <gtest/gtest.h>

namespace {

// The tag is the first 16 hex digits of the digest, which are its first 8 bytes, and the double
// quotes belong to the value.
TEST(Validators, EtagIsTheQuotedStartOfTheBytesSha1) {
    // The start of SHA-1's published digests of "" and "abc" (FIPS 180), and of sha1sum's for
    // bytes one bit from "abc" and bytes with a zero inside.
    struct Row {
        const char* name;
        // Holds a length of its own, so the last row can carry a zero byte; built from the bare
        // literal it would end after the "a".
        std::string content;
        const char* etag;
    };
    const Row rows[] = {
        {"empty", "", "\"da39a3ee5e6b4b0d\""},
        {"three bytes", "abc", "\"a9993e364706816a\""},
        {"one bit changed", "abb", "\"c64d3fcde20c5cd0\""},
        {"with a zero byte", std::string("a\0c", 3), "\"18a68aca12cdd204\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.etag, StrongEtagOf(row.content));
    }
}

TEST(Validators, DatesAreImfFixdates) {
    struct Row {
        const char* name;
        // Needs 64 bits: the last row, 4102444799, is above the signed 32-bit limit of 2147483647.
        int64_t seconds;
        const char* text;
    };
    const Row rows[] = {
        {"epoch", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {"leap day", 951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {"the servers' base plus five", 1797328805, "Tue, 15 Dec 2026 10:00:05 GMT"},
        {"last second of a century", 4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, HttpDate(row.seconds));
    }
}

// Values are compared as text and dates are not parsed, so the same moment in another date format
// does not hold. A weak tag never holds, even against itself, but the date beside it still does.
TEST(Validators, IfRangeHoldsOnlyForTheStrongTagOrTheDateExactly) {
    const FileValidators both{"\"0123456789abcdef\"", "Tue, 15 Dec 2026 10:00:05 GMT"};
    const FileValidators weak{"W/\"0123456789abcdef\"", both.lastModified};
    // Both validators are empty here. The last row shows that an empty value does not match an
    // empty validator, which a plain comparison of strings would accept.
    const FileValidators none{};
    struct Row {
        const char* name;
        std::string value;
        // What the server sends for the file now, while value is what the client put in If-Range.
        FileValidators sent;
        bool holds;
    };
    const Row rows[] = {
        {"the strong tag", "\"0123456789abcdef\"", both, true},
        {"the date", "Tue, 15 Dec 2026 10:00:05 GMT", both, true},
        {"another tag", "\"0123456789abcdee\"", both, false},
        {"the tag without quotes", "0123456789abcdef", both, false},
        {"the tag made weak", "W/\"0123456789abcdef\"", both, false},
        {"another second", "Tue, 15 Dec 2026 10:00:06 GMT", both, false},
        {"the same time written otherwise", "Tuesday, 15-Dec-26 10:00:05 GMT", both, false},
        {"empty", "", both, false},
        {"the weak tag itself", "W/\"0123456789abcdef\"", weak, false},
        {"the strong form of a weak tag", "\"0123456789abcdef\"", weak, false},
        {"the date beside a weak tag", "Tue, 15 Dec 2026 10:00:05 GMT", weak, true},
        {"anything without validators", "Tue, 15 Dec 2026 10:00:05 GMT", none, false},
        {"empty without validators", "", none, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.holds, IfRangeHolds(row.value, row.sent));
    }
}

// An empty validator drops its whole line instead of leaving a header without a value. Each line
// ends in its own CRLF and no blank line follows, so the result can be placed among other headers.
TEST(Validators, OnlyTheSentValidatorsBecomeHeaders) {
    EXPECT_EQ("ETag: \"0123456789abcdef\"\r\nLast-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n",
              ValidatorHeaders({"\"0123456789abcdef\"", "Thu, 01 Jan 1970 00:00:00 GMT"}));
    EXPECT_EQ("Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n",
              ValidatorHeaders({"", "Thu, 01 Jan 1970 00:00:00 GMT"}));
    EXPECT_EQ("", ValidatorHeaders({}));
}

}  // namespace
