// curl's rule for redirects, for those the engine follows itself: never from https to another
// scheme; a location without a scheme keeps the one of the URL it answers.
#include <gtest/gtest.h>

#include "commonlib/http/HttpSecurity.h"
#include "commonlib/util/CommonUtils.h"

namespace {

TEST(RedirectRule, OnlyALocationNamingAnotherSchemeLeavesHttps) {
    struct Row {
        const char16_t* from;
        const char16_t* location;
        bool leaves;
    };
    const Row rows[] = {
        {u"https://a.invalid/f", u"http://b.invalid/f", true},
        {u"HTTPS://a.invalid/f", u"HTTP://b.invalid/f", true},
        {u"https://a.invalid/f", u"ftp://b.invalid/f", true},
        {u"https://a.invalid/f", u"https://b.invalid/f", false},
        {u"https://a.invalid/f", u"HTTPS://b.invalid/f", false},
        {u"https://a.invalid/f", u"/other", false},
        {u"https://a.invalid/f", u"//b.invalid/f", false},
        {u"https://a.invalid/f", u"other?x=http://b", false},
        {u"https://a.invalid/f", u"", false},
        {u"http://a.invalid/f", u"http://b.invalid/f", false},
        {u"http://a.invalid/f", u"https://b.invalid/f", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.leaves, RedirectLeavesHttps(row.from, row.location))
            << WideToUtf8(row.from) << " -> " << WideToUtf8(row.location);
    }
    EXPECT_EQ(u"https://a.invalid/f", RedirectTarget(u"https://a.invalid/f", u"/other"));
    EXPECT_EQ(u"http://b.invalid/", RedirectTarget(u"https://a.invalid/f", u"http://b.invalid/"));
}

}  // namespace
