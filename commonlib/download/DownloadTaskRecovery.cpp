// The bytes a stopped run wrote after the last save of the resume state: with block hashes
// they are found again in the data file rather than fetched again.
#include <vector>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"

size_t CDownloadTask::RecoverGapStarts() {
    // A source streams from the start of its gap on, so what it wrote since the last save
    // lies there; the first block that fails ends the gap's search.
    const std::vector<Range> gaps(m_gaps.gaps().begin(), m_gaps.gaps().end());
    size_t kept = 0;
    std::vector<int64_t> writers;
    for (const Range& gap : gaps) {
        for (size_t i = static_cast<size_t>(gap.start / kBlockHashBytes);
             i < m_blockCheck->blockCount(); ++i) {
            const Range block = m_blockCheck->BlockRange(i);
            // The block's bytes past the gap must be done already.
            if (block.start > gap.end ||
                (block.end > gap.end && m_gaps.Intersects(gap.end + 1, block.end))) {
                break;
            }
            if (m_blockCheck->Check(i, GetDataPath(), writers) != BlockVerdict::kGood) {
                break;
            }
            m_gaps.Close(block.start, block.end);
            ++kept;
        }
    }
    if (kept > 0) {
        AddTaskRecord(u"块校验", FormatWide(u"%zu blocks written after the last save found good "
                                            u"in the data file: kept",
                                            kept));
        LOG(LOG_INFO, u"%zu blocks written after the last save kept %s", kept, GetFullPath());
        SaveMeta();
    }
    return kept;
}
