// What answers of the file's versions do to a download, as a table: each row a run's answers
// in order and what each one is (the first version known, the same, a version the run left,
// or a change), with whether the last change was one too many.
#include <gtest/gtest.h>

#include <vector>

#include "commonlib/download/FileVersion.h"

namespace {

using Answer = FileVersion::Answer;

TEST(FileVersionRules, EachAnswerIsJudgedAgainstTheVersionDownloading) {
    const struct {
        const char* name;
        std::u16string resumed;  // the version a resumed state saved
        std::vector<std::u16string> answers;
        std::vector<Answer> verdicts;
        std::u16string version;  // the version downloading after the last answer
        bool tooOften;
    } rows[] = {
        {"the first answer's version is the file's",
         u"",
         {u"\"a\"", u"\"a\""},
         {Answer::kFirst, Answer::kSame},
         u"\"a\"",
         false},
        {"an answer without a validator cannot be told apart",
         u"\"a\"",
         {u""},
         {Answer::kSame},
         u"\"a\"",
         false},
        {"a resumed state's version is the file's from the start",
         u"\"a\"",
         {u"\"b\""},
         {Answer::kChanged},
         u"\"b\"",
         false},
        {"a saved version that cannot go back to a server is not kept",
         u"\"a\"\n",
         {u"\"b\""},
         {Answer::kFirst},
         u"\"b\"",
         false},
        {"a source still serving the version left is behind",
         u"",
         {u"\"a\"", u"\"b\"", u"\"a\""},
         {Answer::kFirst, Answer::kChanged, Answer::kBehind},
         u"\"b\"",
         false},
        {"the third change in one run is one too many",
         u"\"a\"",
         {u"\"b\"", u"\"c\"", u"\"d\""},
         {Answer::kChanged, Answer::kChanged, Answer::kChanged},
         u"\"c\"",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileVersion version;
        version.Reset();
        version.Resume(row.resumed);
        ASSERT_EQ(row.answers.size(), row.verdicts.size());
        for (size_t i = 0; i < row.answers.size(); ++i) {
            const Answer answer = version.Judge(row.answers[i]);
            EXPECT_EQ(row.verdicts[i], answer) << "answer " << i;
            if (answer == Answer::kChanged && !version.ChangedTooOften()) {
                version.Adopt(row.answers[i]);  // the download starts afresh with it
            }
        }
        EXPECT_EQ(row.version, version.validator());
        EXPECT_EQ(row.tooOften, version.ChangedTooOften());
    }
}

TEST(FileVersionRules, RangesThatFailAreNotedOnceAndForgottenWithANewVersion) {
    FileVersion version;
    EXPECT_TRUE(version.NoteNoRanges(u"source one"));
    EXPECT_FALSE(version.NoteNoRanges(u"source two"));
    EXPECT_EQ(u"source one", version.noRangesReason());
    version.Adopt(u"\"b\"");
    EXPECT_TRUE(version.noRangesReason().empty());
}

}  // namespace
