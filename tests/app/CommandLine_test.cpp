#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/StartupOptions.h"

namespace {

std::vector<std::u16string> Args(std::initializer_list<const char16_t*> list) {
    std::vector<std::u16string> args{u"C:\\x\\mini_downloader.exe"};
    args.insert(args.end(), list.begin(), list.end());
    return args;
}

struct OptionsCase {
    std::vector<std::u16string> args;
    int32_t gameId;
    bool hidden;
    bool sideBySide;
    bool runLauncher;
    std::u16string installPath;
    ParseError error;
};

TEST(CommandLine, AppliesOptionsToStartupOptions) {
    const OptionsCase cases[] = {
        {Args({u"-i", u"23", u"-h"}), 23, true, false, true, u"", kParseOk},
        {Args({u"-r", u"0"}), 0, false, false, false, u"", kParseOk},
        {Args({u"-r", u"abc"}), 0, false, false, false, u"", kParseOk},
        // -r without a value is a count error; it and everything after it are ignored.
        {Args({u"-r", u"-h"}), 0, false, false, true, u"", kParseCountOutOfRange},
        {Args({u"--id", u"7"}), 7, false, false, true, u"", kParseOk},
        {Args({u"--ID", u"7", u"-h"}), 0, false, false, true, u"", kParseUnrecognized},
        {Args({u"-hide"}), 0, true, false, true, u"", kParseOk},
        // A slash starts no option: /h is a bare argument, and a host path is a value.
        {Args({u"/h"}), 0, false, false, true, u"", kParseOk},
        {Args({u"-p", u"/home/me/Games", u"-h"}), 0, true, false, true, u"/home/me/Games",
         kParseOk},
        {Args({u"-p", u"-h"}), 0, false, false, true, u"", kParseCountOutOfRange},
        {Args({u"-i", u"5", u"-i", u"9"}), 5, false, false, true, u"", kParseOk},
        {Args({u"-x", u"-h"}), 0, false, false, true, u"", kParseUnrecognized},
        {Args({u"-p", u"   ", u"-h"}), 0, false, false, true, u"", kParseCountOutOfRange},
        {Args({u"-h", u"-k", u"-p", u"D:\\游戏 目录"}), 0, true, true, true, u"D:\\游戏 目录",
         kParseOk},
        // Options stored before an error keep their effect.
        {Args({u"-h", u"-i", u"4", u"--bogus"}), 4, true, false, true, u"", kParseUnrecognized},
        // The low 32 bits of a 64-bit reading.
        {Args({u"-i", u"4294967319"}), 23, false, false, true, u"", kParseOk},
        {Args({u"-r", u"4294967296"}), 0, false, false, false, u"", kParseOk},
        {Args({u"bare", u"-h"}), 0, true, false, true, u"", kParseOk},
        {Args({}), 0, false, false, true, u"", kParseOk},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const OptionsCase& c = cases[i];
        CommandLine commandLine(c.args);
        StartupOptions options;
        ApplyCommandLine(commandLine, options);
        EXPECT_EQ(c.gameId, options.gameId) << "row " << i;
        EXPECT_EQ(c.hidden, options.hidden) << "row " << i;
        EXPECT_EQ(c.sideBySide, options.sideBySide) << "row " << i;
        EXPECT_EQ(c.runLauncher, options.runLauncher) << "row " << i;
        EXPECT_EQ(c.installPath, options.installPath) << "row " << i;
        EXPECT_EQ(c.error, commandLine.error()) << "row " << i;
    }
}

TEST(CommandLine, ErrorMessagesAndEntries) {
    CommandLine count(Args({u"-p", u"-h"}));
    EXPECT_EQ(u"--path requires at least 1 and at most 1 args, yours: 0", count.message());

    CommandLine unknown(Args({u"-h", u"-x", u"a", u"b", u"-i", u"3"}));
    EXPECT_EQ(u"unrecognized option -x", unknown.message());
    ASSERT_EQ(2u, unknown.entries().size());
    EXPECT_EQ(0, unknown.entries()[1].key);
    EXPECT_EQ((std::vector<std::u16string>{u"-x", u"a", u"b"}),
              unknown.entries()[1].occurrences.at(0));
    EXPECT_FALSE(unknown.HasOption(u'i'));

    CommandLine longArg(Args({(u"--" + std::u16string(300, u'z')).c_str()}));
    EXPECT_EQ(127u, longArg.message().size());

    CommandLine none(std::vector<std::u16string>{});
    EXPECT_EQ(kParseNoArguments, none.error());
    EXPECT_EQ(u"no args were found", none.message());

    // argv[0] that itself looks like an option is parsed too.
    CommandLine first(std::vector<std::u16string>{u"-h"});
    EXPECT_TRUE(first.HasOption(u'h'));
}

TEST(CommandLine, OccurrencesAndBareValues) {
    CommandLine c(Args({u"one", u"-i", u"1", u"two", u"-i", u"2"}));
    std::u16string value;
    ASSERT_TRUE(c.GetValue(u'i', value));
    EXPECT_EQ(u"1", value);
    // "one" and "two" are two occurrences of "none", one value each.
    ASSERT_TRUE(c.GetValue(u'n', value));
    EXPECT_EQ(u"one", value);
    ASSERT_EQ(2u, c.entries().size());
    EXPECT_EQ(2u, c.entries()[0].occurrences.size());
    EXPECT_EQ(2u, c.entries()[1].occurrences.size());
    EXPECT_FALSE(c.GetValue(u'h', value));

    CommandLine flag(Args({u"-h"}));
    EXPECT_TRUE(flag.HasOption(u'h'));
    EXPECT_FALSE(flag.GetValue(u'h', value));  // present, but holds no value
}

}  // namespace
