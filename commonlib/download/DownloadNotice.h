// What the user of a download may want to hear while it runs, in words (kxget prints them):
// what became of a damaged resume state, a resume state that cannot be saved, and each source
// dropped with its cause. The installer sets no callback: its log has the same.
#pragma once

#include <cstdint>
#include <string>

enum DownloadNotice : int32_t {
    kNoticeResumeLost = 1,
    kNoticeSaveFailed = 2,
    kNoticeSourceDropped = 3,
};

// (context as given to the task's callbacks, notice, text in English). Called on the main
// thread from a posted task, never inside a call into the engine.
using DownloadNoticeCallback = void (*)(int32_t context, int32_t notice,
                                        const std::u16string& text);
