// kxdevserver's --fault text: every key lands in the fault it names, and a bad item is refused
// rather than served as some other fault.
#include "tools/kxdevserver/FaultOption.h"

#include <gtest/gtest.h>

namespace {

// Each row is parsed into its own FaultOption, and the result is checked in three parts: the path
// before the first colon, the fault built from the keys, and the repeat count. Refused rows stop
// after the error text, so the default fault and count in them are never compared. A new key needs
// an accepted row with its field set and a refused row for a malformed value.
TEST(FaultOption, KeysSetTheFaultAndBadItemsAreRefused) {
    // The date holds a comma followed by a space, while items are separated by a bare comma, so
    // the rows using it show that such a comma stays inside the value.
    const std::string date = "Tue, 15 Dec 2026 10:00:05 GMT";
    struct Row {
        const char* name;
        std::string text;
        bool accepted;
        FaultSpec fault;
        // Accepted rows whose text has no times key expect 1, and -1 must come through as written.
        int times;
    };
    const Row rows[] = {
        {"a trickle after a burst",
         "/f.bin:pace-after=65536,rate=4000,times=-1",
         true,
         {.bytesPerSecond = 4000, .paceAfter = 65536},
         -1},
        {"503 with Retry-After in seconds",
         "/f.bin:status=503,retry-after=1,times=2",
         true,
         {.status = 503, .retryAfter = "1"},
         2},
        {"429 with Retry-After as a date, then more keys",
         "/f.bin:status=429,retry-after=" + date + ",times=2",
         true,
         {.status = 429, .retryAfter = date},
         2},
        {"Retry-After as a date, last",
         "*:status=503,retry-after=" + date,
         true,
         {.status = 503, .retryAfter = date},
         1},
        {"no validators", "/f.bin:no-validators", true, {.noValidators = true}, 1},
        {"a weak ETag beside a redirect",
         "/f.bin:weak-etag,status=302,location=http://127.0.0.1:1/f.bin,times=-1",
         true,
         {.status = 302, .location = "http://127.0.0.1:1/f.bin", .weakEtag = true},
         -1},
        {"a mirror that lies",
         "/f.bin:flip-at=655360,flip-bytes=4096,times=-1",
         true,
         {.flipAt = 655360, .flipBytes = 4096},
         -1},
        {"a gzip stream", "/f.bin:gzip,times=-1", true, {.gzip = true}, -1},
        {"no length, kept open", "/f.bin:unsized-keep-open", true, {.unsizedKeepOpen = true}, 1},
        {"gzip with a value", "/f.bin:gzip=1", false, {}, 1},
        {"flip-bytes of none", "/f.bin:flip-at=1,flip-bytes=0", false, {}, 1},
        {"flip-at not a number", "/f.bin:flip-at=middle", false, {}, 1},
        {"pace-after without a number", "/f.bin:pace-after=,rate=4000", false, {}, 1},
        {"pace-after not a number", "/f.bin:pace-after=64k", false, {}, 1},
        {"retry-after empty", "/f.bin:status=503,retry-after=", false, {}, 1},
        {"no-validators with a value", "/f.bin:no-validators=1", false, {}, 1},
        {"weak-etag with a value", "/f.bin:weak-etag=yes", false, {}, 1},
        {"a space after a comma joins the items", "/f.bin:delay=5, status=503", false, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultOption option;
        std::string error;
        // A wrong verdict ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(row.accepted, ParseFaultOption(row.text, option, error)) << error;
        if (!row.accepted) {
            EXPECT_NE(std::string::npos, error.find("--fault")) << error;
            continue;
        }
        // Only the first colon ends the path, since a location or a date brings colons of its own.
        EXPECT_EQ(row.text.substr(0, row.text.find(':')), option.path);
        EXPECT_TRUE(row.fault == option.fault);
        EXPECT_EQ(row.times, option.times);
    }
}

}  // namespace
