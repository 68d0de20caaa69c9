// CDownloadPeer: one source of a download task. The task gives it a run of consecutive
// blocks, which it fetches in one stream, and it reports to the download event registry
// (DownloadEvents.h), which the task queue routes back to the task. Main thread only (checked
// at the entry points in debug builds).
//
// Blocks are the unit of bookkeeping and resume, not of requests: the run [start, runEnd] is
// cut into blocks of kDownloadBlockBytes from its start, and the peer works on the first block
// not yet whole (`block()`, whose `done` counts its bytes in the data file). When the bytes of
// a block that is not the run's last are all written, the block is closed: it waits in the
// closed list for the task (kEventBlockClosed) while the stream goes on into the next one. The
// run's last block ends with the request (kEventRunEnded), as does a failure, which leaves
// every block after the current one to the task again.
//
// States, changed only by EnterState, which logs every change:
//   idle ──Start──▶ running ──end of the request──▶ ended ──TakeRun──▶ idle
//   any ──Stop──▶ stopped (the peer is about to be deleted)
// A peer is busy from Start until the task takes the run back (TakeRun) on the end event, so
// no other run can be handed to it in between. The task may shorten a run at any byte from
// the write position on (another peer takes the rest); the stream then ends at the new end.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/download/RangeList.h"

class CBlockHashCheck;

enum class PeerState { kIdle, kRunning, kEnded, kStopped };

// What every answer of a run must agree with, as the task knows it when the run starts.
struct RunTerms {
    // The file's version: the first answer's strong ETag, else its Last-Modified; empty while
    // none is known. Ranged requests carry it as If-Range.
    std::u16string validator;
    // The task has no other source: a server that ignores Range may stream the file from byte
    // 0 (the bytes before the run are read and dropped).
    bool soleSource = false;
};

class CDownloadPeer {
public:
    CDownloadPeer(std::u16string dataPath, std::u16string taskKey);
    virtual ~CDownloadPeer() = default;
    CDownloadPeer(const CDownloadPeer&) = delete;
    CDownloadPeer& operator=(const CDownloadPeer&) = delete;

    // Takes the run [run.start, run.end] and queues its request. False when it cannot. Nothing
    // is sent to the task from inside this call: a start that fails later ends the run by
    // event.
    [[nodiscard]] virtual bool Start(const Range& run, const RunTerms& terms) = 0;
    // Stops the request and ends the run by event with (kind, code), as if the request had
    // ended so: the task takes a run away from a source that does not answer.
    virtual void EndRun(int32_t kind, int32_t code) = 0;
    // Drops the run and stops the request; a stopped peer is about to be deleted.
    // (An HTTP peer overrides its request's Stop with the same function.)
    virtual bool Stop() = 0;
    // Ends the run after newEnd, anywhere from the byte before the write position (the peer
    // keeps nothing) to the byte before the run's end. False when the stream has passed
    // newEnd already. A run left with nothing to fetch ends by event.
    virtual bool ShortenRun(int64_t newEnd);
    virtual std::u16string GetServerIp() const { return {}; }
    virtual std::u16string GetHost() const { return {}; }
    virtual std::u16string GetServerAddress() const { return {}; }
    virtual bool IsP2P() const = 0;
    // Milliseconds until the request in flight is sent again (a back-off, or a busy server's
    // Retry-After): nothing arrives until then. 0 when it is not waiting.
    virtual uint32_t RetryWaitMs() const { return 0; }

    // One speed sample since the last one; returns the average of the last ten, bytes/s.
    uint32_t TakeSpeedSample(uint32_t nowTick);

    const std::u16string& dataPath() const { return m_dataPath; }
    const std::u16string& taskKey() const { return m_taskKey; }
    PeerState state() const { return m_state; }
    bool busy() const { return m_state != PeerState::kIdle; }
    // The block in flight, null when there is none.
    const DownloadBlock* block() const { return m_block ? &*m_block : nullptr; }
    // The next byte the stream writes; meaningful while there is a block.
    int64_t position() const { return m_block ? m_block->start + m_block->done : 0; }
    // The last byte of the run; meaningful while there is a block.
    int64_t runEnd() const { return m_runEnd; }
    // Blocks of the run written whole that the task has not taken yet.
    const std::vector<DownloadBlock>& closedBlocks() const { return m_closed; }
    std::vector<DownloadBlock> TakeClosedBlocks();
    // The run's block in flight back to the task at its end event; the peer is idle afterwards.
    std::optional<DownloadBlock> TakeRun();
    uint32_t averageSpeed() const { return m_averageSpeed; }
    // DownloadNow() of the last bytes written, or of the start of the run.
    uint32_t lastDataTick() const { return m_lastDataTick; }
    // Bytes a second written in the run in flight, else in the last run; 0 while unknown
    // (too short a run to go by). Fresher than averageSpeed, which is sampled once a second.
    uint32_t RunSpeed(uint32_t nowTick) const;
    // Bytes a second written over about the last second of the run in flight (a mirror that
    // slowed down shows it here long before in RunSpeed); RunSpeed while that is too short.
    uint32_t RecentSpeed(uint32_t nowTick) const;
    // Milliseconds from sending a request to its answer, the last one measured; 0: none yet.
    uint32_t firstByteMs() const { return m_firstByteMs; }
    // Milliseconds the request in flight has been waiting for its answer; 0 when it has one,
    // or is not on the wire.
    uint32_t AwaitingAnswerMs(uint32_t nowTick) const;
    // Deadlines for the first byte this source missed in a row, and until when it waits as a
    // spare before it may take a run again.
    int32_t missedDeadlines() const { return m_missedDeadlines; }
    uint32_t spareUntil() const { return m_spareUntil; }
    void MissDeadline(uint32_t spareUntil);
    // The task's block hashes, which every byte the peer writes goes through; null: none.
    void SetBlockHashCheck(std::shared_ptr<CBlockHashCheck> check) {
        m_hashCheck = std::move(check);
    }
    // The identity events carry ("peer"): a serial number never given twice in a process, so
    // an event that outlives its peer finds no one rather than the peer made at its address.
    int64_t Identity() const { return m_identity; }

protected:
    // The one place the state changes; leaving a run (idle, stopped) drops its blocks.
    void EnterState(PeerState state);
    // Takes the run and makes its first block current; the peer is running from here on.
    void BeginRun(const Range& run);
    // Counts bytes written at the stream's position, closing every block they fill except the
    // run's last. True when a block was closed.
    bool AddWritten(uint64_t bytes);
    // Bytes of the run still missing.
    int64_t MissingBytes() const;
    // The stream goes on at offset, inside the run and after the write position: the bytes in
    // between do not come from it and go back to the task (what the current block holds is
    // closed as it stands).
    void JumpTo(int64_t offset);
    // Whether ShortenRun may end the run after newEnd, as far as the peer's own count goes.
    bool CanShortenTo(int64_t newEnd) const;
    // A request of the run went out, or its answer (status and headers) came.
    void NoteRequestSent();
    void NoteAnswered();

    std::u16string m_dataPath;
    std::u16string m_taskKey;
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
    std::shared_ptr<CBlockHashCheck> m_hashCheck;

private:
    PeerState m_state = PeerState::kIdle;
    // (tick, run bytes) at most every 100 ms over the last two seconds, for RecentSpeed.
    std::deque<std::pair<uint32_t, int64_t>> m_recent;
    bool m_awaitingAnswer = false;
    uint32_t m_requestTick = 0;
    uint32_t m_firstByteMs = 0;
    int32_t m_missedDeadlines = 0;
    uint32_t m_spareUntil = 0;
    const int64_t m_identity;
};
