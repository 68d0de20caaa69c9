/*
 * Sends one report through the shared sink and checks that wide and narrow arguments are both
 * formatted into the message, and that only the count of the report's own level rises.
 */
#include "commonlib/logger/ErrorReport.h"

#include <gtest/gtest.h>

TEST(ErrorReport, FormatsTheMessageAndDropsTheReport) {
    ErrorReport& sink = ErrorReport::Instance();
    // Read first, since the instance is shared and may already hold counts from other tests.
    const uint64_t retries = sink.DroppedCount(ErrorReport::kLevelRetry);
    const uint64_t finals = sink.DroppedCount(ErrorReport::kLevelFinal);
    sink.Report(ErrorReport::kLevelFinal, 9003, 5, 7, u"x url:%s ip:%s", u"http://a/b",
                std::string("127.0.0.1"));
    EXPECT_EQ(sink.DroppedCount(ErrorReport::kLevelFinal), finals + 1);
    EXPECT_EQ(sink.DroppedCount(ErrorReport::kLevelRetry), retries);
    const ErrorReportRecord last = sink.LastDropped();
    EXPECT_EQ(last.level, ErrorReport::kLevelFinal);
    EXPECT_EQ(last.reportCode, 9003);
    EXPECT_EQ(last.kind, 5);
    EXPECT_EQ(last.code, 7);
    EXPECT_EQ(last.message, u"x url:http://a/b ip:127.0.0.1");
}
