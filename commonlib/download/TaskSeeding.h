// Seeding a download: before its sources start, the bytes of the file that other files (seeds:
// an older package, the bytes of a download whose file changed) already hold are copied into
// the data file, so only the rest is fetched (commonlib/delta/SeedCopy.h has the steps).
//
// SeedDataFileFrom does it on the caller's thread, in this order:
//   1. each seed is opened; one that is the data file itself is refused;
//   2. a sample of each seed (kSamplePieces pieces spread over it) is chunked and its chunks
//      looked up among the map's group samples: a seed with fewer than kMinSampleHits hits is
//      taken as unrelated and left out, so a useless seed costs milliseconds, not a chunking
//      of the whole file;
//   3. the seeds left are chunked whole (in pieces at once: a few chunks at each piece's start
//      may differ from the whole file's, which costs only their reuse), the map entries worth
//      having fetched (spans a few KiB apart joined into one request), the copy planned, and only
//      runs lying wholly in the gaps copied (bytes already done are never written again);
//   4. the data file is flushed, then every block the copy completed is read back and checked
//      against its block hash: a block that fails keeps its gap, so a seed or a map entry that
//      lies costs a refetch. Blocks the copy filled only in part are checked by the task when
//      the sources complete them (partBlocks).
//
// CTaskSeeding runs it on a thread of its own and posts done to the main thread; stopping it
// (destruction) interrupts the chunking and the fetches and waits for the thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/delta/ByteSpan.h"
#include "commonlib/download/ChunkMapSource.h"
#include "commonlib/download/RangeList.h"

// Chunking, copying and checking each go on this many threads at once.
inline constexpr size_t kSeedingThreads = 4;
// A seed is chunked in pieces of at least this much.
inline constexpr int64_t kChunkPieceBytes = 32 << 20;
inline constexpr size_t kSamplePieces = 16;
inline constexpr int64_t kSamplePieceBytes = 64 * 1024;
inline constexpr size_t kMinSampleHits = 2;
// Map entry spans at most this far apart are fetched as one request.
inline constexpr int64_t kJoinEntrySpanBytes = 512;

struct SeedingJob {
    std::vector<std::u16string> seeds;
    std::shared_ptr<const ChunkMapSource> chunkMap;
    BlockHashes blockHashes;
    std::u16string dataPath;
    RangeList gaps;  // what may be filled
};

struct SeedUse {
    std::u16string path;
    int64_t copiedBytes = 0;
    std::u16string unused;  // why the seed was left out; empty: used
};

struct SeedingOutcome {
    std::vector<SeedUse> seeds;
    std::vector<ByteSpan> filled;      // target spans now done, in order
    std::vector<size_t> partBlocks;    // blocks filled in part: the seed's part is unchecked
    std::vector<size_t> failedBlocks;  // completed by the copy but failing their hash
    int64_t copiedBytes = 0;           // in filled
    int64_t refusedBytes = 0;          // planned, but the seed's bytes had changed
    int64_t mapBytes = 0;              // map entries fetched
    size_t mapRequests = 0;
    std::u16string mapFailure;  // the last entry fetch that failed; its groups are fetched whole
    uint32_t error = 0;         // of a read or write of the data file; what was filled stays
    bool stopped = false;
};

// copied counts the bytes copied so far, for progress.
SeedingOutcome SeedDataFileFrom(const SeedingJob& job, const std::atomic<bool>& stop,
                                std::atomic<int64_t>& copied);

class CTaskSeeding {
public:
    // Starts job on a thread; done runs on the main thread when it has ended, unless this
    // was destroyed before.
    CTaskSeeding(SeedingJob job, std::function<void()> done);
    ~CTaskSeeding();
    CTaskSeeding(const CTaskSeeding&) = delete;
    CTaskSeeding& operator=(const CTaskSeeding&) = delete;

    // Bytes copied so far (any thread).
    int64_t copiedBytes() const { return m_copied.load(std::memory_order_relaxed); }
    // Main thread, once done ran.
    SeedingOutcome TakeOutcome();

private:
    struct Link;
    static void Deliver(std::shared_ptr<Link> link);

    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_copied{0};
    std::mutex m_lock;
    std::optional<SeedingOutcome> m_outcome;
    std::thread m_thread;
};
