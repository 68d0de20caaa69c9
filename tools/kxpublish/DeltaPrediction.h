// What an update will cost before it ships: the bytes a client holding an older package
// fetches for a new one, found the way the client will find them (commonlib/delta/SeedPlan.h):
// the new map's head, the entries of the groups worth loading, then the bytes of the new
// package's chunks the old one lacks, copied stretches under kMergeGapBytes between two
// fetched ones fetched too. HTTP headers are not counted; each fetched span is one request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeltaPrediction {
    int64_t newBytes = 0;
    int64_t mapBytes = 0;    // the whole chunk map of the new package
    int64_t headBytes = 0;   // the part of it every client fetches
    int64_t entryBytes = 0;  // the entries fetched beside the head
    size_t entrySpans = 0;
    int64_t copiedBytes = 0;  // taken from the old package
    size_t copyRuns = 0;
    int64_t dataBytes = 0;  // of the new package fetched
    size_t dataSpans = 0;

    int64_t fetchedBytes() const { return headBytes + entryBytes + dataBytes; }
};

// oldFile, newFile: each a package, or the chunk map of one (as kxpublish script writes it:
// a client makes the same list by chunking the package). Nothing, with the reason in error,
// for a chunk map that does not parse.
std::optional<DeltaPrediction> PredictDelta(const std::string& oldFile, const std::string& newFile,
                                            std::string& error);
