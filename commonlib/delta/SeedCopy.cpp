/*
 * Copies planned runs from seed files into a data file, writing just those chunks whose bytes
 * still match their list entry. One SeedCopier serves all runs: it reads whole chunks into a
 * buffer, hashes each, and writes every unbroken stretch of matches in one call. Its result builds
 * up across runs and keeps what was done when an I/O error ends the copy. SeedDataFile puts
 * chunking and planning in front of this.
 */
#include "commonlib/delta/SeedCopy.h"

namespace {

// At most this much of a seed is read at a time; a seed chunk always fits.
constexpr size_t kCopyPieceBytes = 8 << 20;
// A chunk larger than the buffer would leave want at 0, and the loop in Copy would never advance.
static_assert(kCopyPieceBytes >= kMaxChunkBytes);

// Holds one buffer and one result for the whole plan, so spans can join across runs. It uses the
// data handle but does not close it.
class SeedCopier {
public:
    explicit SeedCopier(platform::FileHandle data) : m_data(data), m_buffer(kCopyPieceBytes) {}

    // Copies run, false when a read or write failed (m_result.error says which).
    bool Copy(const SeedRun& run, platform::FileHandle seed, const ChunkList& list) {
        size_t chunk = run.firstSeedChunk;
        const size_t endChunk = run.firstSeedChunk + run.seedChunks;
        int64_t seedAt = run.seedOffset;
        int64_t targetAt = run.target.offset;
        while (chunk < endChunk) {
            // Whole chunks, as many as fit in the buffer.
            size_t want = 0;
            size_t last = chunk;
            while (last < endChunk && want + list.chunks[last].length() <= m_buffer.size()) {
                want += list.chunks[last++].length();
            }
            size_t got = 0;
            int64_t position = 0;
            // A read that returns fewer bytes than wanted is not an error here; the chunks beyond
            // got are refused one by one below.
            if (!platform::SeekFile(seed, seedAt, 0, position, m_result.error) ||
                !platform::ReadFile(seed, m_buffer.data(), want, got, m_result.error)) {
                return false;
            }
            size_t at = 0;
            // Start of the matching bytes not yet written. With chunks of 500, 600 and 700 bytes
            // and the second one bad, [0, 500) is written, this moves to 1100, and [1100, 1800)
            // follows after the loop.
            size_t verifiedFrom = 0;
            for (; chunk < last; ++chunk) {
                const uint32_t length = list.chunks[chunk].length();
                Sha256Digester::Digest digest{};
                // The bounds test comes first, so that bytes left in the buffer by an earlier
                // piece are not hashed as this chunk. A digest that fails also counts as a
                // refusal.
                const bool good = at + length <= got &&
                                  m_digester.DigestOf(m_buffer.data() + at, length, digest) &&
                                  MakeChunkEntry(length, digest) == list.chunks[chunk];
                if (!good) {
                    if (!Write(targetAt + static_cast<int64_t>(verifiedFrom), verifiedFrom, at)) {
                        return false;
                    }
                    m_result.refusedBytes += length;
                    verifiedFrom = at + length;
                }
                at += length;
            }
            // Writes the stretch still open at the end of the buffer; it is empty when the last
            // chunk was refused.
            if (!Write(targetAt + static_cast<int64_t>(verifiedFrom), verifiedFrom, at)) {
                return false;
            }
            // Advances by the planned length, not by got, so that later chunks keep their offsets
            // after a short read.
            seedAt += static_cast<int64_t>(want);
            targetAt += static_cast<int64_t>(want);
        }
        return true;
    }

    SeedCopyResult& result() { return m_result; }

private:
    // Writes the buffer's bytes [from, to) at target offset at, and notes them filled.
    bool Write(int64_t at, size_t from, size_t to) {
        // Happens when a refused chunk comes first or directly follows another refused one.
        if (from == to) {
            return true;
        }
        int64_t position = 0;
        size_t written = 0;
        if (!platform::SeekFile(m_data, at, 0, position, m_result.error) ||
            !platform::WriteFile(m_data, m_buffer.data() + from, to - from, written,
                                 m_result.error)) {
            return false;
        }
        const int64_t length = static_cast<int64_t>(to - from);
        // Counted after the write succeeded, so a failed stretch is not reported as filled even if
        // part of it reached the file.
        m_result.copiedBytes += length;
        // The runs come in target order, so what is written continues or follows the last span.
        std::vector<ByteSpan>& filled = m_result.filled;
        if (!filled.empty() && filled.back().end() == at) {
            filled.back().length += length;
        } else {
            filled.push_back({at, length});
        }
        return true;
    }

    platform::FileHandle m_data;
    std::vector<uint8_t> m_buffer;
    Sha256Digester m_digester;
    SeedCopyResult m_result;
};

}  // namespace

SeedCopyResult CopySeedRuns(const SeedPlan& plan, const std::vector<platform::FileHandle>& seeds,
                            const SeedLists& lists, platform::FileHandle data) {
    SeedCopier copier(data);
    for (const SeedRun& run : plan.runs) {
        // run.seed indexes both vectors, so seeds and lists must be in the same order.
        if (!copier.Copy(run, seeds[run.seed], *lists[run.seed])) {
            break;
        }
    }
    return std::move(copier.result());
}

SeedCopyResult SeedDataFile(const ChunkList& target, const std::vector<platform::FileHandle>& seeds,
                            platform::FileHandle data, const SeedRules& rules) {
    std::vector<ChunkList> chunked;
    std::vector<platform::FileHandle> readable;
    uint32_t seedError = 0;
    for (platform::FileHandle seed : seeds) {
        ChunkList list;
        uint32_t error = 0;
        if (ChunkListOfFile(seed, list, error)) {
            // Both vectors grow together, so an index means the same seed in each. If the second
            // of three seeds is unreadable, index 1 is the third.
            chunked.push_back(std::move(list));
            readable.push_back(seed);
        } else if (seedError == 0) {
            seedError = error;
        }
    }
    // Pointers are taken once chunked has stopped growing; a later push_back could move the lists
    // and leave them dangling.
    SeedLists lists;
    for (const ChunkList& list : chunked) {
        lists.push_back(&list);
    }
    SeedCopyResult result = CopySeedRuns(PlanSeeding(target, lists, rules), readable, lists, data);
    // An error of the copy itself takes precedence; otherwise the first seed that failed is
    // reported, although the copy went through.
    if (result.error == 0) {
        result.error = seedError;
    }
    return result;
}
