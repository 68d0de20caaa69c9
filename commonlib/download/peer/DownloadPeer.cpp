#include "commonlib/download/peer/DownloadPeer.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <utility>

#include "commonlib/http/EngineClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/Time.h"

namespace {

// Main thread only, as the peers.
int64_t g_lastIdentity = 0;

// A run's speed is known after this long: a few progress reports (one per 10 ms at most).
constexpr uint32_t kRunSpeedMs = 30;
// RecentSpeed looks back about this far, in steps of kRecentStepMs.
constexpr uint32_t kRecentWindowMs = 1000;
constexpr uint32_t kRecentStepMs = 100;

// Ends are inclusive, hence the -1. With a block size B, the run [0, B+9] gives [0, B-1] and then
// [B, B+9].
DownloadBlock BlockAt(int64_t start, int64_t runEnd) {
    return {start, std::min(start + kDownloadBlockBytes - 1, runEnd), 0};
}

const char16_t* StateName(PeerState state) {
    switch (state) {
        case PeerState::kIdle:
            return u"idle";
        case PeerState::kRunning:
            return u"running";
        case PeerState::kEnded:
            return u"ended";
        case PeerState::kStopped:
            return u"stopped";
    }
    return u"";
}

}  // namespace

CDownloadPeer::CDownloadPeer(std::u16string dataPath, std::u16string taskKey)
    : m_dataPath(std::move(dataPath)),
      m_taskKey(std::move(taskKey)),
      m_lastSampleTick(platform::GetTickCount()),
      m_identity(++g_lastIdentity) {}

void CDownloadPeer::EnterState(PeerState state) {
    assert(IsOnMainThread());
    if (state == m_state) {
        return;
    }
    LOG(LOG_INFO, u"peer 0x%x %s -> %s %s", static_cast<uint32_t>(m_identity), StateName(m_state),
        StateName(state), m_dataPath);
    m_state = state;
    // kEnded keeps the blocks, because the task collects them after the end event. Going idle
    // clears m_closed too, so TakeClosedBlocks has to come before TakeRun or closed blocks not yet
    // taken are lost.
    if (state == PeerState::kIdle || state == PeerState::kStopped) {
        m_block.reset();
        m_runEnd = -1;
        m_closed.clear();
        m_awaitingAnswer = false;
    }
}

void CDownloadPeer::BeginRun(const Range& run) {
    m_block = BlockAt(run.start, run.end);
    m_runEnd = run.end;
    m_closed.clear();
    m_lastDataTick = DownloadNow();
    m_runStartTick = m_lastDataTick;
    m_runBytes = 0;
    m_recent.assign(1, {m_lastDataTick, 0});
    EnterState(PeerState::kRunning);
}

uint32_t CDownloadPeer::RunSpeed(uint32_t nowTick) const {
    const uint32_t elapsed = MsBetween(m_runStartTick, nowTick);
    if (!m_block || elapsed < kRunSpeedMs) {
        return m_lastRunSpeed;
    }
    return static_cast<uint32_t>(std::min<int64_t>(UINT32_MAX, m_runBytes * 1000 / elapsed));
}

uint32_t CDownloadPeer::RecentSpeed(uint32_t nowTick) const {
    if (!m_block || m_recent.empty()) {
        return RunSpeed(nowTick);
    }
    const auto& [tick, bytes] = m_recent.front();
    const uint32_t elapsed = MsBetween(tick, nowTick);
    if (elapsed < kRecentWindowMs / 2) {
        return RunSpeed(nowTick);
    }
    return static_cast<uint32_t>(
        std::min<int64_t>(UINT32_MAX, (m_runBytes - bytes) * 1000 / elapsed));
}

bool CDownloadPeer::AddWritten(uint64_t bytes) {
    m_bytesSinceSample += static_cast<uint32_t>(bytes);
    if (!m_block || bytes == 0) {
        return false;
    }
    m_lastDataTick = DownloadNow();
    m_runBytes += static_cast<int64_t>(bytes);
    if (m_recent.empty() || m_lastDataTick - m_recent.back().first >= kRecentStepMs) {
        m_recent.emplace_back(m_lastDataTick, m_runBytes);
    }
    // The front mark goes once the second is a full window old, so the span stays at a second or
    // slightly more. With marks every 100 ms from 0 and now at 1100, mark 0 is dropped and mark
    // 100 becomes the base.
    while (m_recent.size() > 1 && m_lastDataTick - m_recent[1].first >= kRecentWindowMs) {
        m_recent.pop_front();
    }
    bool closed = false;
    for (;;) {
        const int64_t room = m_block->size() - m_block->done;
        const int64_t taken = std::min<int64_t>(room, static_cast<int64_t>(bytes));
        m_block->done += static_cast<uint32_t>(taken);
        bytes -= static_cast<uint64_t>(taken);
        // A report of 2B+5 bytes into an empty block of size B closes two blocks and leaves 5 in
        // the third. The run's last block stays current even when full, so that TakeRun can return
        // it.
        if (taken < room || m_block->end >= m_runEnd) {
            // Bytes past the run cannot come: the transfer takes none beyond its end.
            return closed;
        }
        m_closed.push_back(*m_block);
        m_block = BlockAt(m_block->end + 1, m_runEnd);
        closed = true;
    }
}

void CDownloadPeer::JumpTo(int64_t offset) {
    if (!m_block || offset <= position() || offset > m_runEnd) {
        return;
    }
    if (m_block->done > 0) {
        DownloadBlock written = *m_block;
        written.end = position() - 1;
        m_closed.push_back(written);
    }
    m_block = BlockAt(offset, m_runEnd);
}

int64_t CDownloadPeer::MissingBytes() const {
    return m_block ? m_runEnd - position() + 1 : 0;
}

bool CDownloadPeer::CanShortenTo(int64_t newEnd) const {
    // newEnd equal to position() - 1 is allowed and leaves MissingBytes at 0.
    return m_block && m_state == PeerState::kRunning && newEnd >= position() - 1 &&
           newEnd < m_runEnd;
}

bool CDownloadPeer::ShortenRun(int64_t newEnd) {
    assert(IsOnMainThread());
    if (!CanShortenTo(newEnd)) {
        return false;
    }
    m_runEnd = newEnd;
    // Blocks after the current one are not cut yet and closed ones lie before the position, so no
    // other block needs a new end.
    m_block->end = std::min(m_block->end, newEnd);
    return true;
}

void CDownloadPeer::NoteRequestSent() {
    m_awaitingAnswer = true;
    m_requestTick = DownloadNow();
}

void CDownloadPeer::NoteAnswered() {
    if (!m_awaitingAnswer) {
        return;
    }
    m_awaitingAnswer = false;
    // At least 1, since 0 stands for no measurement yet.
    m_firstByteMs = std::max<uint32_t>(1, DownloadNow() - m_requestTick);
    m_missedDeadlines = 0;
}

uint32_t CDownloadPeer::AwaitingAnswerMs(uint32_t nowTick) const {
    return m_awaitingAnswer ? MsBetween(m_requestTick, nowTick) : 0;
}

void CDownloadPeer::MissDeadline(uint32_t spareUntil) {
    assert(IsOnMainThread());
    ++m_missedDeadlines;
    m_spareUntil = spareUntil;
}

std::vector<DownloadBlock> CDownloadPeer::TakeClosedBlocks() {
    assert(IsOnMainThread());
    return std::exchange(m_closed, {});
}

std::optional<DownloadBlock> CDownloadPeer::TakeRun() {
    assert(IsOnMainThread());
    // Must run while m_block is still set, or RunSpeed would return the previous run's value.
    // Measuring to the last data tick keeps idle time after the final byte out of the speed.
    m_lastRunSpeed = RunSpeed(m_lastDataTick);
    // A moved-from optional still counts as set; EnterState does the reset that empties m_block.
    std::optional<DownloadBlock> block = std::move(m_block);
    EnterState(PeerState::kIdle);
    return block;
}

uint32_t CDownloadPeer::TakeSpeedSample(uint32_t nowTick) {
    assert(IsOnMainThread());
    const uint32_t dt = MsBetween(m_lastSampleTick, nowTick);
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
