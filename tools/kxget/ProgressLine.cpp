/*
 * Formats download progress for standard output, in place on a terminal or as separate lines
 * elsewhere. Update draws, and m_drawn remembers that a bar is left without a line end, so that
 * Finish adds just one.
 */
#include "tools/kxget/ProgressLine.h"

#include <algorithm>
#include <cstdio>

#include "commonlib/util/CommonUtils.h"
#include "platform/Terminal.h"

ProgressLine::ProgressLine(bool quiet) : m_quiet(quiet), m_terminal(platform::IsStdoutTerminal()) {}

std::string ProgressLine::Render(int64_t total, int64_t completed, uint32_t speed, int width) {
    const double fraction = total > 0 ? std::clamp(double(completed) / double(total), 0.0, 1.0) : 0;
    std::string eta = "--:--:--";
    if (speed > 0 && total > completed) {
        // 65 seconds left give 0:01:05; hours are not wrapped at 24.
        const int64_t seconds = (total - completed) / speed;
        eta = FormatNarrow("%d:%02d:%02d", int32_t(seconds / 3600), int32_t(seconds / 60 % 60),
                           int32_t(seconds % 60));
    }
    const std::string tail =
        FormatNarrow(" %5.1f%%  %7.1f MB/s  ETA %s", fraction * 100.0, speed / 1e6, eta);
    // A width of 79 and a 34-character tail give a bar of 42, 78 characters with the brackets; on
    // a narrow terminal the minimum of 10 wins over the width.
    const int barWidth = std::max(10, width - static_cast<int>(tail.size()) - 3);
    const int filled = static_cast<int>(fraction * barWidth);
    return "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]" + tail;
}

void ProgressLine::Update(int64_t total, int64_t completed, uint32_t speed) {
    if (m_quiet) {
        return;
    }
    if (m_terminal) {
        std::printf("\r%s",
                    Render(total, completed, speed, platform::TerminalColumns() - 1).c_str());
        m_drawn = true;
    } else {
        std::printf("%lld/%lld bytes %.1f MB/s\n", static_cast<long long>(completed),
                    static_cast<long long>(total), speed / 1e6);
    }
    // The bar has no newline, so without this it could stay in the buffer.
    std::fflush(stdout);
}

void ProgressLine::Finish() {
    if (m_drawn) {
        std::printf("\n");
        m_drawn = false;
    }
}
