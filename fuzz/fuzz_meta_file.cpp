// libFuzzer target: a resume meta file as the engine loads it, together with the rules that
// decide whether it describes our download. Checks: loading never crashes, and an accepted
// gap list lies inside the file, without overlaps.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "commonlib/download/TaskMetaFile.h"
#include "fuzz/FuzzCheck.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    const int64_t fileSize = data.ConsumeIntegralInRange<int64_t>(0, INT64_MAX / 2);
    const std::u16string hash = data.ConsumeBool() ? u"hash" : u"";
    const std::string file = data.ConsumeRemainingBytesAsString();
    std::ofstream(FuzzDriveC() + "/f.nvdt.nvmt", std::ios::binary | std::ios::trunc) << file;

    CTaskMetaFile meta;
    if (meta.LoadFile(u"C:\\f.nvdt.nvmt") != MetaLoad::kLoaded) {
        return 0;
    }
    meta.CompletedFromValue();
    ResumeState state = DecodeResumeState(meta.value());
    if (!AcceptResumeState(state, fileSize, hash)) {
        return 0;
    }
    const RangeList& gaps = state.gaps;
    int64_t missing = 0;
    for (const Range& r : gaps) {
        Check(r.start >= 0 && r.start <= r.end && r.end < fileSize);
        missing += r.end - r.start + 1;
    }
    Check(missing == MissingUpTo(gaps, fileSize - 1));
    Check(missing <= fileSize);
    return 0;
}
