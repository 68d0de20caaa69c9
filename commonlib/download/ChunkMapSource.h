// ChunkMapSource: the chunk map of a download's file (commonlib/delta/ChunkMap.h) as the
// caller knows it, and where the entries it lacks come from. The head (every group) is known
// when the download is asked for; the entries of a group may be known already (a whole map
// file read) or be fetched when seeding finds them worth it (SeedPlan.h, GroupsWorthLoading).
//
// Shared by the request's copies; fetchEntries runs on the seeding thread (TaskSeeding.h).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "commonlib/delta/ByteSpan.h"
#include "commonlib/delta/ChunkList.h"

// The bytes of the map file at where into bytes; false with the reason in error. A fetch that
// sees stop set gives up at once (false).
using ChunkEntryFetch = std::function<bool(ByteSpan where, std::string& bytes, std::string& error,
                                           const std::atomic<bool>& stop)>;

struct ChunkMapSource {
    ChunkList map;
    // Null: only the entries map holds are used.
    ChunkEntryFetch fetchEntries;
};
