// CDigestFollower: the MD5 and SHA-256 of a download's data file, computed while it downloads,
// so that verifying the finished file costs only what arrived last. The task tells it how far
// the data file is complete from byte 0 (Follow) as blocks close; two threads of its own, one
// per digest (MD5 is sequential and the slower), read that prefix through one descriptor and
// hash it. A prefix that goes back (a block reopened after its hash failed, a fresh start of
// the download) starts both digests again from byte 0.
//
// What is hashed is what runs: the data file is opened once, on the first Follow, as this
// user's own regular file and not through a link (platform::OpenOwnRegularFile); the download
// renames it onto its target, which keeps the file the descriptor reads; and Finish hands that
// descriptor over with the digests, so the caller runs the bytes the digests cover.
//
// Bytes count only when no one can write them any more. Every file writer of the download
// holds a token (WriterToken) while it is open. A writer of the download before a prefix went
// back may still be finishing a write: no byte is hashed until every such writer has closed.
// And Finish gives its digests only once no writer of the download is open at all. Within one
// run of the download no writer writes a byte the task has closed (the task never hands out a
// closed byte), so a byte of the prefix is final.
//
// Threads: Follow and WriterToken on the main thread (the task, the peers); tokens are released
// wherever writers close; Finish on any thread, once; the destructor on any thread, after
// Finish has returned or instead of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commonlib/crypto/FileDigests.h"
#include "platform/File.h"

class CDigestFollower : public std::enable_shared_from_this<CDigestFollower> {
public:
    // How long Finish waits for the writers of a finished download to close before it gives up
    // (the caller then verifies the file afresh).
    static constexpr uint32_t kWritersCloseMs = 5000;

    CDigestFollower();
    ~CDigestFollower();
    CDigestFollower(const CDigestFollower&) = delete;
    CDigestFollower& operator=(const CDigestFollower&) = delete;

    // The data file at dataPath, of size bytes, is complete over [0, prefix). The first call
    // opens it; one that cannot be opened leaves the follower idle (Finish gives nothing).
    void Follow(std::u16string_view dataPath, int64_t prefix, int64_t size);
    // Held by a writer of the data file for as long as it is open.
    std::shared_ptr<void> WriterToken();

    struct Followed {
        platform::FileHandle file = platform::kInvalidFileHandle;  // the caller's to close
        FileDigests digests;
    };
    // Once the download has ended: waits until the digests cover the whole file and no writer
    // is open, reporting the MD5 file progress (MD5::ReportFileProgress) as the rest is hashed,
    // and hands over the descriptor with the digests. Nothing when the follower did not follow
    // the file to its end (it was never told, a read failed, the download ended otherwise),
    // when the writers did not close within kWritersCloseMs, or once stop is set (looked at
    // every 100 ms).
    std::optional<Followed> Finish(const std::atomic<bool>& stop);

    // Bytes both digests cover; for tests and the log.
    int64_t hashed() const;
    // How many times the digests started again from byte 0.
    uint32_t restarts() const;

private:
    struct Lane;
    void RunLane(Lane& lane);
    void ReleaseWriter(uint64_t generation);
    // A writer of an earlier generation is still open (m_mutex held).
    bool OlderWriterOpen() const;
    int64_t HashedLocked() const;
    void StopLanes();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<platform::ScopedFileHandle> m_file;
    bool m_opened = false;  // Follow has tried to open the file
    int64_t m_size = 0;
    int64_t m_prefix = 0;
    uint64_t m_generation = 0;  // one more at every prefix that goes back
    uint32_t m_restarts = 0;
    // Open writers by the generation they were opened in.
    std::vector<std::pair<uint64_t, uint32_t>> m_writers;
    bool m_failed = false;
    bool m_stopping = false;
    std::unique_ptr<Lane> m_lanes[2];
    std::thread m_threads[2];
};
