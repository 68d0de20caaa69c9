// CDownloadPeer: one source of a download task. The task gives it a run of consecutive
// blocks, which it fetches in one stream, and it reports to the download event registry
// (DownloadEvents.h), which the task queue routes back to the task. Main thread only.
//
// Blocks are the unit of bookkeeping and resume, not of requests: the run [start, runEnd] is
// cut into blocks of kBlockBytes from its start, and the peer works on the first block not yet
// whole (`block()`, whose `done` counts its bytes in the data file). When the bytes of a block
// that is not the run's last are all written, the block is closed: it waits in the closed list
// for the task (kEventBlockClosed) while the stream goes on into the next one. The run's last
// block ends with the request (kEventBlockEnded), as does a failure, which leaves every block
// after the current one to the task again.
//
// The peer stays busy from Start until the task takes the block back (TakeBlock) on the end
// event, so no other run can be handed to it in between. The task may shorten a run at a
// block boundary (another peer takes the rest); the stream then ends at the new end.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/download/RangeList.h"

class CDownloadPeer {
public:
    // Largest block: the unit the gap list is closed and the meta file saved in.
    static constexpr int64_t kBlockBytes = 5 * 262144;

    CDownloadPeer(std::u16string dataPath, std::u16string taskKey);
    virtual ~CDownloadPeer() = default;
    CDownloadPeer(const CDownloadPeer&) = delete;
    CDownloadPeer& operator=(const CDownloadPeer&) = delete;

    // Takes the run [run.start, run.end] and queues its request. False when it cannot. Nothing
    // is sent to the task from inside this call: a start that fails later ends the block by
    // event.
    [[nodiscard]] virtual bool Start(const Range& run) = 0;
    // Drops the run and stops the request; a stopped peer is about to be deleted.
    // (An HTTP peer overrides its request's Stop with the same function.)
    virtual bool Stop() = 0;
    // Ends the run after newEnd, which must be the end of one of its blocks from the current
    // one on and before the run's end. False when the stream has passed newEnd already.
    virtual bool ShortenRun(int64_t newEnd);
    virtual std::u16string GetServerIp() const { return {}; }
    virtual std::u16string GetHost() const { return {}; }
    virtual std::u16string GetServerAddress() const { return {}; }
    virtual bool IsP2P() const = 0;

    // One speed sample since the last one; returns the average of the last ten, bytes/s.
    uint32_t TakeSpeedSample(uint32_t nowTick);

    const std::u16string& dataPath() const { return m_dataPath; }
    const std::u16string& taskKey() const { return m_taskKey; }
    bool busy() const { return m_busy; }
    // The block in flight, null when there is none.
    const DownloadBlock* block() const { return m_block ? &*m_block : nullptr; }
    // The last byte of the run; meaningful while there is a block.
    int64_t runEnd() const { return m_runEnd; }
    // Blocks of the run written whole that the task has not taken yet.
    const std::vector<DownloadBlock>& closedBlocks() const { return m_closed; }
    std::vector<DownloadBlock> TakeClosedBlocks();
    // The block back to the task at its end event; the peer is idle afterwards.
    std::optional<DownloadBlock> TakeBlock();
    uint32_t averageSpeed() const { return m_averageSpeed; }
    // DownloadNow() of the last bytes written, or of the start of the run.
    uint32_t lastDataTick() const { return m_lastDataTick; }
    // Bytes a second written in the run in flight, else in the last run; 0 while unknown
    // (too short a run to go by). Fresher than averageSpeed, which is sampled once a second.
    uint32_t RunSpeed(uint32_t nowTick) const;
    // The identity events carry ("peer"): a serial number never given twice in a process, so
    // an event that outlives its peer finds no one rather than the peer made at its address.
    int64_t Identity() const { return m_identity; }

protected:
    // Takes the run and makes its first block current; the peer is busy from here on.
    void BeginRun(const Range& run);
    // Counts bytes written at the stream's position, closing every block they fill except the
    // run's last. True when a block was closed.
    bool AddWritten(uint64_t bytes);
    // Bytes of the run still missing.
    int64_t MissingBytes() const;

    std::u16string m_dataPath;
    std::u16string m_taskKey;
    bool m_busy = false;
    std::optional<DownloadBlock> m_block;
    int64_t m_runEnd = -1;
    std::vector<DownloadBlock> m_closed;
    uint32_t m_bytesSinceSample = 0;
    uint32_t m_lastSampleTick;
    uint32_t m_averageSpeed = 0;
    uint32_t m_lastDataTick = 0;
    uint32_t m_runStartTick = 0;
    int64_t m_runBytes = 0;
    uint32_t m_lastRunSpeed = 0;
    std::deque<double> m_samples;

private:
    const int64_t m_identity;
};
