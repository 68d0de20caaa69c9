/*
 * Works out an update's download cost by running the client's steps on local data. Both inputs are
 * first turned into chunk-map text, the old one parsed whole and the new one only by its head. The
 * new list then gains its entries span by span, and the seeding plan comes last because it works
 * from the list those loads have filled.
 */
#include "tools/kxpublish/DeltaPrediction.h"

#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/delta/SeedPlan.h"
#include "tools/kxpublish/UpdateScriptText.h"

namespace {

// Only the header is tried: a map with a good header and a damaged body still counts as a map, so
// it fails in parsing instead of being chunked as a package.
bool IsChunkMap(const std::string& file) {
    std::string ignored;
    return ReadChunkMapHeader(file, ignored).has_value();
}

// The chunk map of file: file itself when it is one.
std::string MapOf(const std::string& file) {
    return IsChunkMap(file) ? file : ChunkMapFileText(file);
}

}  // namespace

std::optional<DeltaPrediction> PredictDelta(const std::string& oldFile, const std::string& newFile,
                                            std::string& error) {
    const std::string newMap = MapOf(newFile);
    const std::optional<ChunkList> old = ParseChunkMap(MapOf(oldFile), error);
    const std::optional<ChunkMapLayout> layout =
        old ? ReadChunkMapHeader(newMap, error) : std::nullopt;
    // The client's view of the new map: its head, then the entries it asks for.
    std::optional<ChunkList> target =
        layout && newMap.size() == layout->totalBytes
            ? ParseChunkMapHead(std::string_view(newMap).substr(0, layout->headBytes), error)
            : std::nullopt;
    // A length mismatch runs no parser, so error must come in empty for this message to be set.
    // Past this point old and layout hold values too, since target depends on both.
    if (!target) {
        if (error.empty()) {
            error = "the new chunk map is not as long as its header says";
        }
        return std::nullopt;
    }
    DeltaPrediction prediction;
    prediction.newBytes = target->fileSize;
    prediction.mapBytes = static_cast<int64_t>(layout->totalBytes);
    prediction.headBytes = static_cast<int64_t>(layout->headBytes);
    const SeedLists seeds = {&*old};
    // Span offsets count from the start of the whole map, not from the end of its head.
    for (const ByteSpan& span : EntrySpansOf(*target, GroupsWorthLoading(*target, seeds))) {
        if (!LoadChunkEntries(*target, span,
                              std::string_view(newMap).substr(static_cast<size_t>(span.offset),
                                                              static_cast<size_t>(span.length)),
                              error)) {
            return std::nullopt;
        }
        prediction.entryBytes += span.length;
        ++prediction.entrySpans;
    }
    const SeedPlan plan = PlanSeeding(*target, seeds);
    prediction.copiedBytes = plan.copyBytes;
    prediction.copyRuns = plan.runs.size();
    prediction.dataBytes = plan.fetchBytes;
    prediction.dataSpans = plan.fetches.size();
    return prediction;
}
