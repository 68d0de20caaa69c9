// libFuzzer target: the local update host's readers of what clients post: multipart form
// bodies (download logs) and statistics bodies (a JSON array of enciphered records). Checks:
// every body gives fields, records or an error message, never a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "tools/kxdevserver/MultipartForm.h"
#include "tools/kxdevserver/StatisticsReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const bool form = data.ConsumeBool();
    const std::string contentType = data.ConsumeRandomLengthString(80);
    const std::string body = data.ConsumeRemainingBytesAsString();
    std::string error;
    if (form) {
        std::vector<FormField> fields;
        if (!ParseMultipartForm(contentType, body, fields, error)) {
            Check(!error.empty());
        }
    } else {
        static const StatisticsDecipher decipher("12345678");
        std::vector<StatisticsRecord> records;
        if (!ReadStatisticsPost(body, decipher, records, error)) {
            Check(!error.empty());
        }
    }
    return 0;
}
