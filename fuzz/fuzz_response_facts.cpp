// libFuzzer target: the response facts the download engine decides on before a body byte is
// written: Content-Range, Content-Length, the 206 (or a sole source's whole-file 200)
// acceptance rule, and the host and port of a Location. Checks the rules hold together: an
// accepted body names exactly the asked start, the file's size when known, and a length that
// agrees with its range.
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
    const bool ranged = data.ConsumeBool();
    const bool wholeFile = data.ConsumeBool();
    const int32_t status = data.ConsumeIntegralInRange<int32_t>(100, 599);
    const int64_t rangeStart = data.ConsumeIntegralInRange<int64_t>(0, INT64_MAX / 2);
    const int64_t fileSize = data.ConsumeIntegralInRange<int64_t>(-1, INT64_MAX / 2);
    const std::string contentRange = data.ConsumeRandomLengthString(64);
    const std::string contentLength = data.ConsumeRandomLengthString(24);
    const std::string location = data.ConsumeRemainingBytesAsString();

    int64_t first = 0, last = 0, total = 0;
    if (CDownloadTransfer::ParseContentRange(contentRange, first, last, total)) {
        Check(first >= 0 && first <= last);
        Check(total == -1 || last < total);
    }
    const bool matches = CDownloadTransfer::ContentRangeMatches(contentRange, rangeStart, fileSize);
    if (matches) {
        Check(CDownloadTransfer::ParseContentRange(contentRange, first, last, total));
        Check(first == rangeStart);
        Check(fileSize <= 0 || total == fileSize);
    }
    if (CDownloadTransfer::AcceptsBody(ranged, wholeFile, status, contentRange, contentLength,
                                       rangeStart, fileSize)) {
        if (ranged && status == 200) {
            // Only a sole source's whole file, of the file's size when both are known.
            Check(wholeFile);
            Check(contentLength.empty() || fileSize <= 0 ||
                  WideToInt64(Utf8ToWide(contentLength)) == fileSize);
        } else if (ranged) {
            Check(status == 206 && matches);
            if (!contentLength.empty()) {
                const int64_t announced = WideToInt64(Utf8ToWide(contentLength));
                Check(announced == 0 || announced == last - first + 1);
            }
        } else {
            Check(status == 200);
        }
    }
    const std::u16string url = Utf8ToWide(location);
    GetUrlHost(url);
    GetUrlPort(url);
    return 0;
}
