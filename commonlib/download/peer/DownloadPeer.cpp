#include "commonlib/download/peer/DownloadPeer.h"

#include <numeric>

#include "platform/Time.h"

namespace {

// Main thread only, as the peers.
int64_t g_lastIdentity = 0;

}  // namespace

CDownloadPeer::CDownloadPeer(std::u16string dataPath, std::u16string taskKey)
    : m_dataPath(std::move(dataPath)),
      m_taskKey(std::move(taskKey)),
      m_lastSampleTick(platform::GetTickCount()),
      m_identity(++g_lastIdentity) {}

std::optional<DownloadBlock> CDownloadPeer::TakeBlock() {
    std::optional<DownloadBlock> block = std::move(m_block);
    m_block.reset();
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
