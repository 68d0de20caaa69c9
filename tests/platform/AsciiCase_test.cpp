// Protocol words compare without case by A-Z alone: no locale and no other letter changes.
#include "platform/AsciiCase.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCase, OnlyAToZChange) {
    EXPECT_EQ("content-length: 12 [@`{]", AsciiLower("Content-LENGTH: 12 [@`{]"));
    EXPECT_EQ("caf\xc3\x89", AsciiLower("CAF\xc3\x89"));  // the bytes of É stay
    EXPECT_EQ(u"c:\\games\\Ä", AsciiLower(u"C:\\Games\\Ä"));
}

TEST(AsciiCase, PrefixesMatchWithoutCase) {
    const struct Row {
        const char* name;
        std::string_view text;
        std::string_view prefix;
        bool starts;
    } rows[] = {
        {"same case", "https://host", "https://", true},
        {"upper text", "HTTPS://host", "https://", true},
        {"upper prefix", "http/1.1 200", "HTTP/", true},
        {"shorter text", "http", "http/", false},
        {"another letter", "httpx://", "https://", false},
        {"empty prefix", "", "", true},
        {"@ is not `", "@", "`", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.starts, StartsWithNoCase(row.text, row.prefix)) << row.name;
        const std::u16string text(row.text.begin(), row.text.end());
        const std::u16string prefix(row.prefix.begin(), row.prefix.end());
        EXPECT_EQ(row.starts, StartsWithNoCase(text, prefix)) << row.name << " (wide)";
    }
}

}  // namespace
