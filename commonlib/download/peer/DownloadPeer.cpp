#include "commonlib/download/peer/DownloadPeer.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "commonlib/download/DownloadClock.h"
#include "platform/Time.h"

namespace {

// Main thread only, as the peers.
int64_t g_lastIdentity = 0;

// A run's speed is known after this long: a few progress reports (one per 10 ms at most).
constexpr uint32_t kRunSpeedMs = 30;

DownloadBlock BlockAt(int64_t start, int64_t runEnd) {
    return {start, std::min(start + CDownloadPeer::kBlockBytes - 1, runEnd), 0};
}

}  // namespace

CDownloadPeer::CDownloadPeer(std::u16string dataPath, std::u16string taskKey)
    : m_dataPath(std::move(dataPath)),
      m_taskKey(std::move(taskKey)),
      m_lastSampleTick(platform::GetTickCount()),
      m_identity(++g_lastIdentity) {}

void CDownloadPeer::BeginRun(const Range& run) {
    m_block = BlockAt(run.start, run.end);
    m_runEnd = run.end;
    m_closed.clear();
    m_busy = true;
    m_lastDataTick = DownloadNow();
    m_runStartTick = m_lastDataTick;
    m_runBytes = 0;
}

uint32_t CDownloadPeer::RunSpeed(uint32_t nowTick) const {
    const uint32_t elapsed = nowTick - m_runStartTick;
    if (!m_block || elapsed < kRunSpeedMs) {
        return m_lastRunSpeed;
    }
    return static_cast<uint32_t>(std::min<int64_t>(UINT32_MAX, m_runBytes * 1000 / elapsed));
}

bool CDownloadPeer::AddWritten(uint64_t bytes) {
    m_bytesSinceSample += static_cast<uint32_t>(bytes);
    if (!m_block || bytes == 0) {
        return false;
    }
    m_lastDataTick = DownloadNow();
    m_runBytes += static_cast<int64_t>(bytes);
    bool closed = false;
    for (;;) {
        const int64_t room = m_block->end - m_block->start + 1 - m_block->done;
        const int64_t taken = std::min<int64_t>(room, static_cast<int64_t>(bytes));
        m_block->done += static_cast<uint32_t>(taken);
        bytes -= static_cast<uint64_t>(taken);
        if (taken < room || m_block->end >= m_runEnd) {
            // Bytes past the run cannot come: the transfer takes none beyond its end.
            return closed;
        }
        m_closed.push_back(*m_block);
        m_block = BlockAt(m_block->end + 1, m_runEnd);
        closed = true;
    }
}

int64_t CDownloadPeer::MissingBytes() const {
    return m_block ? m_runEnd - m_block->start + 1 - static_cast<int64_t>(m_block->done) : 0;
}

bool CDownloadPeer::ShortenRun(int64_t newEnd) {
    if (!m_block || newEnd < m_block->end || newEnd >= m_runEnd ||
        (newEnd - m_block->end) % kBlockBytes != 0) {
        return false;
    }
    m_runEnd = newEnd;
    return true;
}

std::vector<DownloadBlock> CDownloadPeer::TakeClosedBlocks() {
    return std::exchange(m_closed, {});
}

std::optional<DownloadBlock> CDownloadPeer::TakeBlock() {
    m_lastRunSpeed = RunSpeed(m_lastDataTick);
    std::optional<DownloadBlock> block = std::move(m_block);
    m_block.reset();
    m_runEnd = -1;
    m_busy = false;
    return block;
}

uint32_t CDownloadPeer::TakeSpeedSample(uint32_t nowTick) {
    const uint32_t dt = nowTick - m_lastSampleTick;
    m_lastSampleTick = nowTick;
    const double sample = dt == 0 ? 0.0 : static_cast<double>(m_bytesSinceSample) / dt * 1000.0;
    m_bytesSinceSample = 0;
    m_samples.push_back(sample);
    if (m_samples.size() > 10) {
        m_samples.pop_front();
    }
    const double sum = std::accumulate(m_samples.begin(), m_samples.end(), 0.0);
    m_averageSpeed = static_cast<uint32_t>(sum / static_cast<double>(m_samples.size()));
    return m_averageSpeed;
}
