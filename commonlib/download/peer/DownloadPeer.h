// CDownloadPeer: one source of a download task. It fetches the blocks the task gives it, one
// at a time, and reports the end of each block as an event to the download event registry
// (DownloadEvents.h), which the task queue routes back to the task. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "commonlib/download/RangeList.h"

class CDownloadPeer {
public:
    CDownloadPeer(std::u16string dataPath, std::u16string taskKey);
    virtual ~CDownloadPeer() = default;
    CDownloadPeer(const CDownloadPeer&) = delete;
    CDownloadPeer& operator=(const CDownloadPeer&) = delete;

    // Takes the block (not owned) and queues its request. False when it cannot.
    virtual bool Start(DownloadBlock* block) = 0;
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
    DownloadBlock* block() const { return m_block; }
    void ClearBlock() { m_block = nullptr; }
    uint32_t averageSpeed() const { return m_averageSpeed; }
    // The identity events carry ("peer").
    int64_t Identity() const { return static_cast<int64_t>(reinterpret_cast<intptr_t>(this)); }

protected:
    std::u16string m_dataPath;
    std::u16string m_taskKey;
    bool m_busy = false;
    DownloadBlock* m_block = nullptr;
    uint32_t m_bytesSinceSample = 0;
    uint32_t m_lastSampleTick;
    uint32_t m_averageSpeed = 0;
    std::deque<double> m_samples;
};
