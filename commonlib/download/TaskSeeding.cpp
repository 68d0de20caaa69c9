#include "commonlib/download/TaskSeeding.h"

#include <algorithm>
#include <unordered_set>

#include "commonlib/download/ParallelSlices.h"
#include "commonlib/download/SeedSpans.h"

#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/delta/SeedCopy.h"
#include "commonlib/delta/SeedPlan.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/File.h"

namespace {

// The copy goes in batches of about this many bytes: progress moves and a stop is heard
// between them.
constexpr int64_t kCopyBatchBytes = 64 << 20;

platform::FileHandle OpenForReading(const std::u16string& path, uint32_t& error) {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Read;
    options.share = platform::FileShare::ReadWrite;
    options.creation = platform::FileCreation::OpenExisting;
    return platform::OpenFile(path, options, error);
}

bool ReadAt(platform::FileHandle file, int64_t offset, std::string& bytes, uint32_t& error) {
    size_t got = 0;
    if (!platform::ReadFileAt(file, bytes.data(), bytes.size(), offset, got, error)) {
        return false;
    }
    bytes.resize(got);
    return true;
}

// How many chunks of a sample of seed start a group of the map: a seed that shares bytes with
// the file holds the first chunks of some of its groups.
size_t SampleHits(platform::FileHandle seed, int64_t size,
                  const std::unordered_set<uint32_t>& samples) {
    size_t hits = 0;
    const int64_t step = (size - kSamplePieceBytes) / static_cast<int64_t>(kSamplePieces - 1);
    for (size_t i = 0; i < kSamplePieces; ++i) {
        std::string piece(static_cast<size_t>(kSamplePieceBytes), '\0');
        uint32_t error = 0;
        ChunkList list;
        if (!ReadAt(seed, static_cast<int64_t>(i) * step, piece, error) ||
            !ChunkListOfBytes(piece, list)) {
            continue;
        }
        // The first and the last chunk of a piece end where the piece does, not where the
        // bytes say.
        for (size_t c = 1; c + 1 < list.chunks.size(); ++c) {
            hits += samples.count(SampleOf(list.chunks[c]));
        }
    }
    return hits;
}

// The lists of consecutive pieces of one file as one list.
ChunkList Joined(std::vector<ChunkList>& pieces) {
    ChunkList whole;
    for (ChunkList& piece : pieces) {
        const uint32_t first = static_cast<uint32_t>(whole.chunks.size());
        for (ChunkGroup& group : piece.groups) {
            group.firstChunk += first;
            whole.groups.push_back(group);
        }
        whole.chunks.insert(whole.chunks.end(), piece.chunks.begin(), piece.chunks.end());
        whole.fileSize = piece.fileSize;
    }
    return whole;
}

class Seeding {
public:
    Seeding(const SeedingJob& job, const std::atomic<bool>& stop, std::atomic<int64_t>& copied)
        : m_job(job), m_stop(stop), m_copied(copied), m_map(job.chunkMap->map) {}

    SeedingOutcome Run() {
        uint32_t error = 0;
        platform::ScopedFileHandle data(platform::OpenFile(m_job.dataPath, WriteOptions(), error));
        if (!data.valid()) {
            m_outcome.error = error;
            return std::move(m_outcome);
        }
        OpenSeeds(data.get());
        ChunkSeeds();
        if (m_lists.empty() || Stopped()) {
            return std::move(m_outcome);
        }
        LoadEntries();
        Copy();
        if (!m_outcome.filled.empty() && !platform::FlushFileData(data.get(), error)) {
            // Nothing copied may be claimed when it may not be on the disk.
            m_outcome.filled.clear();
            m_outcome.error = error;
        }
        CheckBlocks();
        Attribute();
        return std::move(m_outcome);
    }

private:
    static platform::FileOpenOptions WriteOptions() {
        platform::FileOpenOptions options;
        options.access = platform::FileAccess::ReadWrite;
        options.share = platform::FileShare::ReadWrite;
        options.creation = platform::FileCreation::OpenExisting;
        return options;
    }

    bool Stopped() {
        if (m_stop.load(std::memory_order_relaxed)) {
            m_outcome.stopped = true;
        }
        return m_outcome.stopped;
    }

    void OpenSeeds(platform::FileHandle data) {
        std::unordered_set<uint32_t> samples;
        for (const ChunkGroup& group : m_map.groups) {
            samples.insert(group.sample);
        }
        for (const std::u16string& path : m_job.seeds) {
            SeedUse& use = m_outcome.seeds.emplace_back();
            use.path = path;
            uint32_t error = 0;
            auto seed = std::make_unique<platform::ScopedFileHandle>(OpenForReading(path, error));
            int64_t size = 0;
            if (!seed->valid() || !platform::GetFileSizeOfHandle(seed->get(), size, error)) {
                use.unused = FormatWide(u"cannot be read (error %u)", error);
            } else if (platform::IsSameFile(seed->get(), data)) {
                use.unused = u"it is the data file itself";
            } else if (size == 0) {
                use.unused = u"it is empty";
            } else if (size > 2 * kSamplePieceBytes * static_cast<int64_t>(kSamplePieces) &&
                       SampleHits(seed->get(), size, samples) < kMinSampleHits) {
                use.unused = u"its sample holds none of the file's chunks";
            } else {
                m_seedIndex.push_back(m_outcome.seeds.size() - 1);
                m_seeds.push_back(std::move(seed));
            }
        }
    }

    // Each seed in up to kSeedingThreads pieces at once, of kChunkPieceBytes at least.
    void ChunkSeeds() {
        std::vector<std::unique_ptr<platform::ScopedFileHandle>> kept;
        std::vector<size_t> keptIndex;
        for (size_t i = 0; i < m_seeds.size() && !Stopped(); ++i) {
            const std::u16string& path = m_outcome.seeds[m_seedIndex[i]].path;
            int64_t size = 0;
            uint32_t error = 0;
            platform::GetFileSizeOfHandle(m_seeds[i]->get(), size, error);
            const size_t count = static_cast<size_t>(
                std::clamp<int64_t>(size / kChunkPieceBytes, 1, kSeedingThreads));
            std::vector<ChunkList> pieces(count);
            std::vector<uint32_t> errors(count, 0);
            InParallel(count, [&](size_t p) {
                const int64_t from = size * static_cast<int64_t>(p) / static_cast<int64_t>(count);
                const int64_t to = size * static_cast<int64_t>(p + 1) / static_cast<int64_t>(count);
                platform::ScopedFileHandle own(OpenForReading(path, errors[p]));
                if (own.valid() && !ChunkListOfFileSpan(own.get(), {from, to - from}, pieces[p],
                                                        errors[p], kChunkerParams, &m_stop)) {
                    return;
                }
                if (own.valid()) {
                    errors[p] = 0;
                }
            });
            const auto failed =
                std::find_if(errors.begin(), errors.end(), [](uint32_t e) { return e != 0; });
            if (failed != errors.end()) {
                m_outcome.seeds[m_seedIndex[i]].unused =
                    FormatWide(u"cannot be read (error %u)", *failed);
                continue;
            }
            m_chunked.push_back(Joined(pieces));
            kept.push_back(std::move(m_seeds[i]));
            keptIndex.push_back(m_seedIndex[i]);
        }
        m_seeds = std::move(kept);
        m_seedIndex = std::move(keptIndex);
        for (const ChunkList& list : m_chunked) {
            m_lists.push_back(&list);
        }
    }

    void LoadEntries() {
        const ChunkEntryFetch& fetch = m_job.chunkMap->fetchEntries;
        if (!fetch) {
            return;
        }
        for (const ByteSpan& span : JoinNearSpans(
                 EntrySpansOf(m_map, GroupsWorthLoading(m_map, m_lists)), kJoinEntrySpanBytes)) {
            if (Stopped()) {
                return;
            }
            std::string bytes;
            std::string error;
            ++m_outcome.mapRequests;
            if (!fetch(span, bytes, error, m_stop) ||
                !LoadChunkEntries(m_map, span, bytes, error)) {
                // Those groups are fetched whole instead.
                m_outcome.mapFailure = FormatWide(u"map bytes %lld-%lld: %s", span.offset,
                                                  span.end() - 1, Utf8ToWide(error));
            }
            m_outcome.mapBytes += static_cast<int64_t>(bytes.size());
        }
    }

    // The runs in kSeedingThreads slices at once, each with handles of its own (a handle's
    // position is its thread's).
    void Copy() {
        const std::vector<Range> gaps = SortedGaps(m_job.gaps);
        for (const SeedRun& run : PlanSeeding(m_map, m_lists).runs) {
            if (InsideGaps(gaps, run.target)) {
                m_runs.push_back(run);
            }
        }
        std::vector<SeedCopyResult> results(kSeedingThreads);
        InParallel(kSeedingThreads, [&](size_t p) {
            SeedCopyResult& result = results[p];
            std::vector<std::unique_ptr<platform::ScopedFileHandle>> own;
            std::vector<platform::FileHandle> handles;
            for (size_t seed : m_seedIndex) {
                own.push_back(std::make_unique<platform::ScopedFileHandle>(
                    OpenForReading(m_outcome.seeds[seed].path, result.error)));
                handles.push_back(own.back()->get());
            }
            platform::ScopedFileHandle data(
                platform::OpenFile(m_job.dataPath, WriteOptions(), result.error));
            if (!data.valid() ||
                std::any_of(own.begin(), own.end(), [](const auto& h) { return !h->valid(); })) {
                return;
            }
            result.error = 0;
            size_t next = SliceStart(m_runs.size(), kSeedingThreads, p);
            const size_t end = SliceStart(m_runs.size(), kSeedingThreads, p + 1);
            while (next < end && !m_stop.load(std::memory_order_relaxed)) {
                SeedPlan batch;
                int64_t bytes = 0;
                for (; next < end && bytes < kCopyBatchBytes; ++next) {
                    batch.runs.push_back(m_runs[next]);
                    bytes += m_runs[next].target.length;
                }
                SeedCopyResult copied = CopySeedRuns(batch, handles, m_lists, data.get());
                result.refusedBytes += copied.refusedBytes;
                result.filled.insert(result.filled.end(), copied.filled.begin(),
                                     copied.filled.end());
                m_copied.fetch_add(copied.copiedBytes, std::memory_order_relaxed);
                if (copied.error != 0) {
                    result.error = copied.error;
                    return;
                }
            }
        });
        Stopped();
        for (const SeedCopyResult& result : results) {
            m_outcome.refusedBytes += result.refusedBytes;
            m_outcome.filled.insert(m_outcome.filled.end(), result.filled.begin(),
                                    result.filled.end());
            if (m_outcome.error == 0) {
                m_outcome.error = result.error;
            }
        }
    }

    // Every block the copy touched: checked when no byte of it is missing any more, else
    // noted as filled in part.
    void CheckBlocks() {
        const BlockHashes& hashes = m_job.blockHashes;
        std::vector<size_t> touched;
        for (const ByteSpan& span : m_outcome.filled) {
            for (int64_t b = span.offset / kBlockHashBytes; b <= (span.end() - 1) / kBlockHashBytes;
                 ++b) {
                if (touched.empty() || touched.back() != static_cast<size_t>(b)) {
                    touched.push_back(static_cast<size_t>(b));
                }
            }
        }
        if (touched.empty()) {
            return;
        }
        RangeList missing = m_job.gaps;
        for (const ByteSpan& span : m_outcome.filled) {
            SubtractRange(missing, span.offset, span.end() - 1);
        }
        std::vector<char> verdicts(touched.size(), 0);  // 0 part, 1 good, 2 failed
        InParallel(kSeedingThreads, [&](size_t p) {
            uint32_t error = 0;
            platform::ScopedFileHandle data(OpenForReading(m_job.dataPath, error));
            Sha256Digester digester;
            std::string bytes;
            for (size_t t = SliceStart(touched.size(), kSeedingThreads, p);
                 t < SliceStart(touched.size(), kSeedingThreads, p + 1); ++t) {
                const size_t b = touched[t];
                const int64_t start = hashes.BlockStart(b);
                const int64_t size = hashes.BlockSize(b);
                if (Intersects(missing, start, start + size - 1)) {
                    continue;
                }
                bytes.assign(static_cast<size_t>(size), '\0');
                Sha256Digester::Digest digest{};
                const bool good = data.valid() && ReadAt(data.get(), start, bytes, error) &&
                                  static_cast<int64_t>(bytes.size()) == size &&
                                  digester.DigestOf(bytes.data(), bytes.size(), digest) &&
                                  digest == hashes.blocks[b];
                verdicts[t] = good ? 1 : 2;
            }
        });
        for (size_t t = 0; t < touched.size(); ++t) {
            const size_t b = touched[t];
            if (verdicts[t] == 0) {
                m_outcome.partBlocks.push_back(b);
            } else if (verdicts[t] == 2) {
                m_outcome.failedBlocks.push_back(b);
                const int64_t start = hashes.BlockStart(b);
                CutOut(m_outcome.filled, start, start + hashes.BlockSize(b));
            }
        }
    }

    // What each seed gave, from the runs copied and what of them stayed filled.
    void Attribute() {
        for (const SeedRun& run : m_runs) {
            const int64_t bytes =
                BytesWithin(m_outcome.filled, run.target.offset, run.target.end());
            m_outcome.seeds[m_seedIndex[run.seed]].copiedBytes += bytes;
            m_outcome.copiedBytes += bytes;
        }
    }

    const SeedingJob& m_job;
    const std::atomic<bool>& m_stop;
    std::atomic<int64_t>& m_copied;
    ChunkList m_map;
    SeedingOutcome m_outcome;
    std::vector<std::unique_ptr<platform::ScopedFileHandle>> m_seeds;
    std::vector<size_t> m_seedIndex;  // of each open seed in m_outcome.seeds
    std::vector<ChunkList> m_chunked;
    SeedLists m_lists;
    std::vector<SeedRun> m_runs;
};

}  // namespace

SeedingOutcome SeedDataFileFrom(const SeedingJob& job, const std::atomic<bool>& stop,
                                std::atomic<int64_t>& copied) {
    return Seeding(job, stop, copied).Run();
}

struct CTaskSeeding::Link {
    CTaskSeeding* owner = nullptr;  // main thread: null once the seeding is gone
    std::function<void()> done;
};

CTaskSeeding::CTaskSeeding(SeedingJob job, std::function<void()> done)
    : m_link(std::make_shared<Link>(Link{this, std::move(done)})) {
    m_thread = std::thread([this, job = std::move(job), link = m_link] {
        SeedingOutcome outcome = SeedDataFileFrom(job, m_stop, m_copied);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_outcome = std::move(outcome);
        }
        RunOnMainThread(&CTaskSeeding::Deliver, link);
    });
}

CTaskSeeding::~CTaskSeeding() {
    m_link->owner = nullptr;
    m_stop.store(true);
    m_thread.join();
}

void CTaskSeeding::Deliver(std::shared_ptr<Link> link) {
    if (link->owner) {
        link->done();
    }
}

SeedingOutcome CTaskSeeding::TakeOutcome() {
    std::lock_guard<std::mutex> lock(m_lock);
    SeedingOutcome outcome = std::move(m_outcome.value());
    m_outcome.reset();
    return outcome;
}
