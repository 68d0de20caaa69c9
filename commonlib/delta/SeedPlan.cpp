/*
 * Decides which bytes of a target file can come from seeds and which must be fetched, working from
 * chunk lists without touching a file. GroupsWorthLoading first names the groups whose entries may
 * reveal more matches, and EntrySpansOf turns them into map spans to fetch. Once those entries are
 * loaded, PlanSeeding matches whole groups, then single chunks, and feeds the outcome in file
 * order to a PieceList. That list joins neighbours, drops copies too short to be worth splitting a
 * fetch, and splits the rest into runs and fetches.
 */
#include "commonlib/delta/SeedPlan.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace {

struct SeedGroupAt {
    size_t seed;
    size_t group;
};

// Starts as a chunk that is wanted but not found; the seed, the chunk index and the byte offset in
// that seed count once found is true.
struct SeedChunkAt {
    bool found = false;
    size_t seed = 0;
    size_t chunk = 0;
    int64_t offset = 0;
};

// The seeds' groups by hash.
using GroupIndex = std::unordered_multimap<uint64_t, SeedGroupAt>;

// A multimap, because the same group can occur in several seeds or repeatedly in one, and
// HeldWhole chooses among them.
GroupIndex IndexGroups(const SeedLists& seeds) {
    GroupIndex index;
    for (size_t s = 0; s < seeds.size(); ++s) {
        for (size_t g = 0; g < seeds[s]->groups.size(); ++g) {
            index.emplace(seeds[s]->groups[g].hash, SeedGroupAt{s, g});
        }
    }
    return index;
}

// The first seed group equal to group (hash, bytes and chunk count), if any.
const SeedGroupAt* HeldWhole(const GroupIndex& index, const SeedLists& seeds,
                             const ChunkGroup& group) {
    // Equal keys come in no useful order, so the lowest seed and then the lowest group is chosen:
    // of (1, 0), (0, 5) and (0, 2) it is (0, 2). The pointer leads into the index and is valid as
    // long as that lives.
    const SeedGroupAt* best = nullptr;
    auto [from, to] = index.equal_range(group.hash);
    for (auto it = from; it != to; ++it) {
        const ChunkGroup& held = seeds[it->second.seed]->groups[it->second.group];
        const bool earlier = !best || it->second.seed < best->seed ||
                             (it->second.seed == best->seed && it->second.group < best->group);
        if (held.bytes == group.bytes && held.chunks == group.chunks && earlier) {
            best = &it->second;
        }
    }
    return best;
}

// Target pieces in file order, each copied or fetched; joins what continues the last piece.
class PieceList {
public:
    struct Piece {
        bool copied;
        SeedRun run;  // run.target for a fetched piece too
    };

    // Just the length grows when joining, so pieces must arrive in target order without holes.
    void Fetch(ByteSpan span) {
        if (!m_pieces.empty() && !m_pieces.back().copied) {
            m_pieces.back().run.target.length += span.length;
            return;
        }
        m_pieces.push_back({false, SeedRun{span}});
    }

    void Copy(const SeedRun& run) {
        if (!m_pieces.empty() && m_pieces.back().copied) {
            SeedRun& last = m_pieces.back().run;
            // Joining needs the same seed with both bytes and chunk indexes running on. After 500
            // bytes from seed offset 1000, being chunk 3, the next run must start at 1500 with
            // chunk 4.
            if (last.seed == run.seed && last.seedOffset + last.target.length == run.seedOffset &&
                last.firstSeedChunk + last.seedChunks == run.firstSeedChunk) {
                last.target.length += run.target.length;
                last.seedChunks += run.seedChunks;
                return;
            }
        }
        m_pieces.push_back({true, run});
    }

    // Copied stretches shorter than gap between two fetched pieces are fetched instead.
    void MergeShortCopies(int64_t gap) {
        std::vector<Piece> pieces;
        for (size_t i = 0; i < m_pieces.size();) {
            if (!m_pieces[i].copied) {
                pieces.push_back(m_pieces[i++]);
                continue;
            }
            // Neighbouring copies from different seeds or places count as one stretch, since
            // together they separate the two fetches.
            size_t end = i;
            int64_t bytes = 0;
            while (end < m_pieces.size() && m_pieces[end].copied) {
                bytes += m_pieces[end++].run.target.length;
            }
            // Copied runs are as long as they go, so what came before this one was fetched.
            const bool betweenFetches = !pieces.empty() && end < m_pieces.size();
            // With a gap of 1000, a fetch of 5000, copies of 300 and 400 and a fetch of 2000
            // become one fetch of 7700. The second fetch is used up, so the loop goes on behind
            // it, and the grown fetch can absorb another short stretch.
            if (betweenFetches && bytes < gap) {
                pieces.back().run.target.length += bytes + m_pieces[end].run.target.length;
                i = end + 1;
                continue;
            }
            pieces.insert(pieces.end(), m_pieces.begin() + static_cast<ptrdiff_t>(i),
                          m_pieces.begin() + static_cast<ptrdiff_t>(end));
            i = end;
        }
        m_pieces = std::move(pieces);
    }

    // Runs and fetches each keep the target order, which SeedCopier relies on to join the spans it
    // has filled.
    SeedPlan Plan() const {
        SeedPlan plan;
        for (const Piece& piece : m_pieces) {
            if (piece.copied) {
                plan.runs.push_back(piece.run);
                plan.copyBytes += piece.run.target.length;
            } else {
                plan.fetches.push_back(piece.run.target);
                plan.fetchBytes += piece.run.target.length;
            }
        }
        return plan;
    }

private:
    std::vector<Piece> m_pieces;
};

}  // namespace

std::vector<size_t> GroupsWorthLoading(const ChunkList& target, const SeedLists& seeds) {
    const GroupIndex index = IndexGroups(seeds);
    const size_t count = target.groups.size();
    // How far each group is from the nearest one the seeds hold whole, in groups.
    std::vector<size_t> reach(count, SIZE_MAX);
    for (size_t g = 0; g < count; ++g) {
        if (HeldWhole(index, seeds, target.groups[g])) {
            reach[g] = 0;
        } else if (g > 0 && reach[g - 1] != SIZE_MAX) {
            reach[g] = reach[g - 1] + 1;
        }
    }
    // The forward pass saw just held groups to the left. If group 2 of five is held, it leaves
    // none, none, 0, 1, 2, and this backward pass makes that 2, 1, 0, 1, 2.
    for (size_t g = count; g-- > 1;) {
        if (reach[g] != SIZE_MAX) {
            reach[g - 1] = std::min(reach[g - 1], reach[g] + 1);
        }
    }
    // Takes every seed chunk, not just the first of each group, because a target group may begin
    // in the middle of a seed's group.
    std::unordered_set<uint32_t> samples;
    for (const ChunkList* seed : seeds) {
        for (const ChunkEntry& entry : seed->chunks) {
            samples.insert(SampleOf(entry));
        }
    }
    std::vector<size_t> worth;
    for (size_t g = 0; g < count; ++g) {
        const bool near = reach[g] <= kLoadReachGroups || samples.contains(target.groups[g].sample);
        // A reach of 0 means a seed holds the group whole, and PlanSeeding copies it without
        // needing its entries.
        if (reach[g] > 0 && near && !target.groups[g].entriesKnown) {
            worth.push_back(g);
        }
    }
    return worth;
}

// Groups must come in ascending order for neighbours to join: 3, 4 and 7 give two spans. Each
// result is a run of whole groups as LoadChunkEntries expects.
std::vector<ByteSpan> EntrySpansOf(const ChunkList& map, const std::vector<size_t>& groups) {
    std::vector<ByteSpan> spans;
    for (size_t g : groups) {
        const ByteSpan span = EntriesSpanOf(map, g);
        if (!spans.empty() && spans.back().end() == span.offset) {
            spans.back().length += span.length;
        } else {
            spans.push_back(span);
        }
    }
    return spans;
}

SeedPlan PlanSeeding(const ChunkList& target, const SeedLists& seeds, const SeedRules& rules) {
    const GroupIndex index = IndexGroups(seeds);
    std::vector<const SeedGroupAt*> whole(target.groups.size());
    // The chunks looked for one by one: those of known groups no seed holds whole.
    std::unordered_map<uint64_t, SeedChunkAt> wanted;
    for (size_t g = 0; g < target.groups.size(); ++g) {
        const ChunkGroup& group = target.groups[g];
        whole[g] = HeldWhole(index, seeds, group);
        if (!whole[g] && group.entriesKnown) {
            for (uint32_t i = 0; i < group.chunks; ++i) {
                // emplace leaves an existing key alone, so a chunk that repeats in the target
                // shares one search result.
                wanted.emplace(target.chunks[group.firstChunk + i].packed, SeedChunkAt{});
            }
        }
    }
    for (size_t s = 0; s < seeds.size() && !wanted.empty(); ++s) {
        int64_t offset = 0;
        for (size_t c = 0; c < seeds[s]->chunks.size(); ++c) {
            const ChunkEntry entry = seeds[s]->chunks[c];
            auto it = wanted.find(entry.packed);
            // The first occurrence wins, in seed order and then file order; later duplicates do
            // not replace it.
            if (it != wanted.end() && !it->second.found) {
                it->second = {true, s, c, offset};
            }
            // Entries carry no offset, so it is rebuilt by adding the length of every chunk,
            // wanted or not.
            offset += entry.length();
        }
    }
    PieceList pieces;
    for (size_t g = 0; g < target.groups.size(); ++g) {
        const ChunkGroup& group = target.groups[g];
        // Comes before the test for known entries, so a group held whole is copied even when its
        // entries were never loaded.
        if (whole[g]) {
            const ChunkGroup& held = seeds[whole[g]->seed]->groups[whole[g]->group];
            pieces.Copy({{group.offset, group.bytes},
                         whole[g]->seed,
                         held.offset,
                         held.firstChunk,
                         held.chunks});
            continue;
        }
        // Without entries there is nothing to compare with the seeds, so the whole group is
        // fetched.
        if (!group.entriesKnown) {
            pieces.Fetch({group.offset, group.bytes});
            continue;
        }
        int64_t offset = group.offset;
        for (uint32_t i = 0; i < group.chunks; ++i) {
            const ChunkEntry entry = target.chunks[group.firstChunk + i];
            // at() finds its key, because the first loop entered the chunks of exactly those
            // groups that reach this point.
            const SeedChunkAt& at = wanted.at(entry.packed);
            const ByteSpan span{offset, entry.length()};
            if (at.found) {
                pieces.Copy({span, at.seed, at.offset, at.chunk, 1});
            } else {
                pieces.Fetch(span);
            }
            offset += entry.length();
        }
    }
    // Has to wait for the last piece, since a copy is short enough to drop only in view of the
    // fetches on both sides.
    pieces.MergeShortCopies(rules.mergeGapBytes);
    return pieces.Plan();
}
