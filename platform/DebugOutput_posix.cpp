/*
 * Sends trace text as UTF-8 straight to the standard error descriptor, without stdio buffering.
 */
#include "platform/DebugOutput.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/CodePage.h"

namespace platform {

bool IsDebugOutputOn() {
    // Evaluated once, on first use; later changes to the variable have no effect.
    static const bool on = [] {
        const char* value = std::getenv("KX_TRACE");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void OutputDebugString(std::u16string_view text) {
    if (!IsDebugOutputOn()) {
        return;
    }
    std::string bytes = WideToUtf8(text);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
        // On an error the rest of the text is dropped.
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace platform
