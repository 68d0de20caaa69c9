// libFuzzer target: a chunk map as a client takes it, whole or as its head and then the
// entries it fetches, and the seeding plan made from what was taken. Checks: nothing crashes;
// a map taken whole is written back byte for byte and covers its file; every plan covers the
// target once.
#include <cstdint>
#include <optional>
#include <string>

#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/delta/SeedPlan.h"
#include "fuzz/FuzzCheck.h"

namespace {

void CheckPlan(const ChunkList& target, const SeedLists& seeds) {
    const SeedPlan plan = PlanSeeding(target, seeds);
    Check(plan.copyBytes + plan.fetchBytes == target.fileSize);
    int64_t copied = 0;
    for (const SeedRun& run : plan.runs) {
        Check(run.target.length > 0 && run.target.end() <= target.fileSize);
        Check(run.seed < seeds.size());
        Check(run.firstSeedChunk + run.seedChunks <= seeds[run.seed]->chunks.size());
        copied += run.target.length;
    }
    Check(copied == plan.copyBytes);
    int64_t fetched = 0;
    for (const ByteSpan& span : plan.fetches) {
        Check(span.length > 0 && span.offset >= 0 && span.end() <= target.fileSize);
        fetched += span.length;
    }
    Check(fetched == plan.fetchBytes);
}

// A seed that holds some of map's chunks: every third one is another, so some groups are
// held whole and others only in part.
ChunkList SeedLike(const ChunkList& map) {
    ChunkListBuilder builder;
    for (const ChunkGroup& group : map.groups) {
        for (uint32_t i = 0; i < group.chunks; ++i) {
            const size_t c = group.firstChunk + i;
            ChunkEntry entry = map.chunks[c];
            if (c % 3 == 1 && group.chunks > 8) {
                entry.packed ^= uint64_t{1} << 40;
            }
            builder.AddEntry(entry, i + 1 == group.chunks);
        }
    }
    return builder.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::string error;
    const std::optional<ChunkList> whole = ParseChunkMap(input, error);
    if (whole) {
        Check(EncodeChunkMap(*whole) == input);
        int64_t length = 0;
        for (const ChunkEntry& entry : whole->chunks) {
            length += entry.length();
        }
        Check(length == whole->fileSize);
        Check(whole->groups.empty() || whole->groups.back().end() == whole->fileSize);
    }
    // As a client: the head, then the entries worth loading for a seed like the map (when it
    // was taken whole), fetched from the input.
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(input, error);
    if (!layout || input.size() < layout->headBytes) {
        return 0;
    }
    std::optional<ChunkList> head = ParseChunkMapHead(input.substr(0, layout->headBytes), error);
    if (!head) {
        Check(!whole);
        return 0;
    }
    const ChunkList seed = whole ? SeedLike(*whole) : ChunkList{};
    const SeedLists seeds = {&seed};
    for (const ByteSpan& span : EntrySpansOf(*head, GroupsWorthLoading(*head, seeds))) {
        if (span.end() <= static_cast<int64_t>(input.size())) {
            const bool loaded = LoadChunkEntries(
                *head, span,
                input.substr(static_cast<size_t>(span.offset), static_cast<size_t>(span.length)),
                error);
            Check(loaded || !whole);
        }
    }
    CheckPlan(*head, seeds);
    return 0;
}
