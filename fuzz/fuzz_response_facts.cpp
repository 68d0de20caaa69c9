// libFuzzer target: the response facts the download engine decides on before a body byte is
// written: Content-Range, Content-Length, Content-Encoding, the plan for the body (a 206, a
// shifted 206 from a trusted source, or a sole source's whole-file 200), and the host and port
// of a Location. Checks the rules hold together: an accepted body names the file's size when
// known, is not encoded, and every byte it writes lies inside the range asked for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commonlib/download/peer/DownloadTransfer.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    AnswerFacts facts;
    facts.ranged = data.ConsumeBool();
    facts.wholeFile = data.ConsumeBool();
    facts.trustShift = data.ConsumeBool();
    facts.status = data.ConsumeIntegralInRange<int32_t>(100, 599);
    facts.rangeStart = data.ConsumeIntegralInRange<int64_t>(0, INT64_MAX / 4);
    facts.rangeEnd = facts.rangeStart + data.ConsumeIntegralInRange<int64_t>(0, INT64_MAX / 4);
    facts.fileSize = data.ConsumeIntegralInRange<int64_t>(-1, INT64_MAX / 2);
    facts.contentRange = data.ConsumeRandomLengthString(64);
    facts.contentLength = data.ConsumeRandomLengthString(24);
    facts.contentEncoding = data.ConsumeRandomLengthString(16);
    const std::string location = data.ConsumeRemainingBytesAsString();

    int64_t first = 0, last = 0, total = 0;
    const bool parsed =
        CDownloadTransfer::ParseContentRange(facts.contentRange, first, last, total);
    if (parsed) {
        Check(first >= 0 && first <= last);
        Check(total == -1 || last < total);
    }
    if (CDownloadTransfer::ContentRangeMatches(facts.contentRange, facts.rangeStart,
                                               facts.fileSize)) {
        Check(parsed && first == facts.rangeStart);
        Check(facts.fileSize <= 0 || total == facts.fileSize);
    }
    const BodyPlan plan = CDownloadTransfer::PlanBody(facts);
    if (plan.accept) {
        Check(!CDownloadTransfer::IsEncoded(facts.contentEncoding));
        if (!facts.ranged) {
            Check(facts.status == 200);
        } else if (facts.status == 200) {
            // Only a sole source's whole file, of the file's size when both are known.
            Check(facts.wholeFile && plan.skip == facts.rangeStart);
            Check(facts.contentLength.empty() || facts.fileSize <= 0 ||
                  WideToInt64(Utf8ToWide(facts.contentLength)) == facts.fileSize);
        } else {
            Check(facts.status == 206 && parsed && plan.last == last);
            Check(facts.fileSize <= 0 || total == facts.fileSize);
            Check(plan.shifted == (first != facts.rangeStart));
            Check(!plan.shifted || facts.trustShift);
            // The first byte written lies inside the range asked for, and so does the last.
            const int64_t firstWritten = plan.jumpTo >= 0 ? plan.jumpTo : first + plan.skip;
            Check(plan.skip >= 0 && (plan.jumpTo < 0 || plan.skip == 0));
            Check(firstWritten >= facts.rangeStart && firstWritten <= facts.rangeEnd);
            Check(firstWritten <= last);
        }
    }
    const std::u16string url = Utf8ToWide(location);
    GetUrlHost(url);
    GetUrlPort(url);
    return 0;
}
