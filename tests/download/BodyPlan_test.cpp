// Which bytes of an answer reach the data file, and where (CDownloadTransfer::PlanBody), as a
// table: a request for bytes 1000-1999 of a 10000-byte file unless a row says otherwise.
#include <gtest/gtest.h>

#include "commonlib/download/peer/DownloadTransfer.h"

namespace {

// One answer and the plan expected for it. Rows are filled by position, so a new field has to go
// into each row at the same place.
struct PlanRow {
    const char* name;
    AnswerFacts facts;
    bool accept;
    // Bytes dropped from the front of the body: an answer starting at 500 to a request from 1000
    // gives 1000 - 500 = 500, and a whole file, starting at 0, gives 1000.
    int64_t skip;
    // File offset the writing moves to when the body starts after the asked start, as 1500 for
    // bytes 1500-2499; -1 when it doesn't move.
    int64_t jumpTo;
    // Inclusive offset of the body's last byte, not cut to the range asked: 2499 for bytes
    // 1500-2499 though the request ended at 1999. It is -1 where a 200 answers a request without a
    // range.
    int64_t last;
};

AnswerFacts Answer(int32_t status, std::string contentRange, bool trustShift = true,
                   std::string contentLength = "", std::string contentEncoding = "") {
    // Filled by position, so the order must match the fields of AnswerFacts. Both ends of the
    // range are inclusive: 1000 to 1999 asks for 1000 bytes.
    return AnswerFacts{true,          false,           trustShift, status, std::move(contentRange),
                       contentLength, contentEncoding, 1000,       1999,   10000};
}

// A 200 without a Content-Range, sent although a range was asked. With wholeFile false the same
// answer is expected to be refused.
AnswerFacts WholeFile(std::string contentLength, bool wholeFile = true) {
    AnswerFacts facts = Answer(200, "", true, std::move(contentLength));
    facts.wholeFile = wholeFile;
    return facts;
}

TEST(BodyPlan, TheContentRangeSaysWhereTheBytesGo) {
    // Offsets count from 0, so 9999 is the last valid one in a 10000-byte file and a range ending
    // at 10000 is already one past it.
    const PlanRow rows[] = {
        {"the range asked", Answer(206, "bytes 1000-1999/10000"), true, 0, -1, 1999},
        {"the range asked, a Content-Length 1000 short: the Content-Range decides",
         Answer(206, "bytes 1000-1999/10000", true, "0"), true, 0, -1, 1999},
        {"the range asked, a Content-Length too long",
         Answer(206, "bytes 1000-1999/10000", true, "5000"), true, 0, -1, 1999},
        {"a range ending early", Answer(206, "bytes 1000-1499/10000"), true, 0, -1, 1499},
        {"a range starting earlier: the bytes before the asked start are dropped",
         Answer(206, "bytes 500-1499/10000"), true, 500, -1, 1499},
        {"a range starting later: the bytes land where they belong",
         Answer(206, "bytes 1500-2499/10000"), true, 0, 1500, 2499},
        {"a range elsewhere from a source that did it before",
         Answer(206, "bytes 1500-2499/10000", false), false, 0, -1, 2499},
        {"a range of none of the bytes asked", Answer(206, "bytes 3000-3999/10000"), false, 0, -1,
         3999},
        {"a range ending before the asked start", Answer(206, "bytes 0-999/10000"), false, 0, -1,
         999},
        {"another file's size", Answer(206, "bytes 1000-1999/20000"), false, 0, -1, -1},
        {"no total", Answer(206, "bytes 1000-1999/*"), false, 0, -1, -1},
        {"no Content-Range", Answer(206, ""), false, 0, -1, -1},
        {"a range past the file", Answer(206, "bytes 1000-10000/10000"), false, 0, -1, -1},
        {"gzip-encoded", Answer(206, "bytes 1000-1999/10000", true, "", "gzip"), false, 0, -1, -1},
        {"identity is no encoding", Answer(206, "bytes 1000-1999/10000", true, "", "Identity"),
         true, 0, -1, 1999},
        {"the whole file from a sole source", WholeFile("10000"), true, 1000, -1, 9999},
        {"the whole file of unknown length from a sole source", WholeFile(""), true, 1000, -1,
         9999},
        {"another file's whole file", WholeFile("9999"), false, 1000, -1, 9999},
        {"the whole file from one of several sources", WholeFile("10000", false), false, 1000, -1,
         9999},
        {"a range from byte 0 ending early, from a sole source: read as one stream instead",
         AnswerFacts{true, true, false, 206, "bytes 0-1499/10000", "", "", 0, 9999, 10000}, false,
         0, -1, -1},
        {"a range from byte 0 ending early, from one of several sources",
         AnswerFacts{true, false, false, 206, "bytes 0-1499/10000", "", "", 0, 9999, 10000}, true,
         0, -1, 1499},
        {"a range from later on ending early, from a sole source",
         AnswerFacts{true, true, false, 206, "bytes 1000-1499/10000", "", "", 1000, 9999, 10000},
         true, 0, -1, 1499},
        {"a 200 to a request without a range",
         AnswerFacts{false, false, false, 200, "", "", "", 0, 0, 10000}, true, 0, -1, -1},
    };
    for (const PlanRow& row : rows) {
        // Names the row in a failure message; the EXPECT checks below let the remaining rows run
        // after one fails.
        SCOPED_TRACE(row.name);
        const BodyPlan plan = CDownloadTransfer::PlanBody(row.facts);
        EXPECT_EQ(row.accept, plan.accept);
        // For a refused answer only the refusal counts: the skip, jumpTo and last written in such
        // a row are not compared.
        if (row.accept) {
            EXPECT_EQ(row.skip, plan.skip);
            EXPECT_EQ(row.jumpTo, plan.jumpTo);
            EXPECT_EQ(row.last, plan.last);
        }
    }
}

}  // namespace
