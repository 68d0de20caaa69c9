// CDownloadPeer: one source of a download task. It fetches the blocks the task gives it, one
// at a time, and reports the end of each block as an event to the download event registry
// (DownloadEvents.h), which the task queue routes back to the task. Main thread only.
//
// The block in flight is the peer's own copy; `done` counts the bytes of it that are in the
// data file. The peer stays busy from Start until the task takes the block back (TakeBlock)
// on the block's end event, so no other block can be handed to it in between.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "commonlib/download/RangeList.h"

class CDownloadPeer {
public:
    CDownloadPeer(std::u16string dataPath, std::u16string taskKey);
    virtual ~CDownloadPeer() = default;
    CDownloadPeer(const CDownloadPeer&) = delete;
    CDownloadPeer& operator=(const CDownloadPeer&) = delete;

    // Takes a copy of the block and queues its request. False when it cannot. Nothing is sent
    // to the task from inside this call: a start that fails later ends the block by event.
    [[nodiscard]] virtual bool Start(const DownloadBlock& block) = 0;
    // Drops the block and stops the request; a stopped peer is about to be deleted.
    // (An HTTP peer overrides its request's Stop with the same function.)
    virtual bool Stop() = 0;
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
    // The block back to the task at its end event; the peer is idle afterwards.
    std::optional<DownloadBlock> TakeBlock();
    uint32_t averageSpeed() const { return m_averageSpeed; }
    // The identity events carry ("peer"): a serial number never given twice in a process, so
    // an event that outlives its peer finds no one rather than the peer made at its address.
    int64_t Identity() const { return m_identity; }

protected:
    std::u16string m_dataPath;
    std::u16string m_taskKey;
    bool m_busy = false;
    std::optional<DownloadBlock> m_block;
    uint32_t m_bytesSinceSample = 0;
    uint32_t m_lastSampleTick;
    uint32_t m_averageSpeed = 0;
    std::deque<double> m_samples;

private:
    const int64_t m_identity;
};
