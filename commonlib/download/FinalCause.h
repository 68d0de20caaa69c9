// The causes of a source's end that no other source can mend: asking again gets the same
// answer, so once no source is left the cause is the download's result. Pure; any thread.
#pragma once

#include <cstdint>

struct FinalCause {
    int32_t code;    // the source's own code (kind 3)
    int32_t result;  // the task's result (DownloadResult.h)
    const char16_t* record;
};

// The final cause a source's code (kind 3) names; null for any other code.
const FinalCause* FinalCauseOf(int32_t code);
