// The chunker measured: its CPU time over a file, and what a client holding one file would
// fetch of another under chunker parameters other than the published ones (to choose them).
//
//   kxchunkbench speed FILE       CPU seconds of chunking FILE: cuts alone, and cuts with the
//                                 chunk hashes, as a seed is chunked
//   kxchunkbench sizes OLD NEW    per candidate chunker: the map's bytes, what a client holding
//                                 OLD fetches of NEW's map and data, in all
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/delta/ContentChunker.h"
#include "commonlib/delta/SeedPlan.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace {

// CPU time of the whole process, so only the difference of two calls means anything. Time spent
// waiting for the disk does not count, which keeps the two figures of Speed comparable.
double CpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The iterators read the stream's buffer directly until it ends. A file that cannot be opened
// leaves the stream failed without eof, so the result is false and bytes is empty; an empty file
// gives true.
bool ReadWhole(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return static_cast<bool>(in) || in.eof();
}

// Takes the file twice: whole in memory for the bare cuts, and through a platform handle for the
// list. Returns 2 when the input cannot be opened or read, 1 when the chunking fails.
int Speed(const char* path) {
    std::u16string windowsPath;
    uint32_t error = 0;
    // platform::OpenFile takes the Windows form of a path, so a relative argument is made absolute
    // before it is converted.
    if (!platform::ToWindowsPath(std::filesystem::absolute(path).string(), windowsPath)) {
        std::fprintf(stderr, "no Windows form for %s\n", path);
        return 2;
    }
    platform::ScopedFileHandle file(platform::OpenFile(windowsPath, {}, error));
    if (!file.valid()) {
        std::fprintf(stderr, "cannot open %s (error %u)\n", path, error);
        return 2;
    }
    // Cuts alone, over the file in memory.
    std::string bytes;
    if (!ReadWhole(path, bytes)) {
        return 2;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The clock starts after ReadWhole, so the first figure holds no file reading.
    double start = CpuSeconds();
    size_t chunks = 0;
    // Each call sees all the remaining bytes and its length gives the next start: cuts of 700 and
    // then 900 bytes move at to 700 and then 1600, with chunks at 2.
    for (size_t at = 0; at < bytes.size(); ++chunks) {
        at += NextChunk(data + at, bytes.size() - at).length;
    }
    const double cutSeconds = CpuSeconds() - start;
    // As a seed is chunked: read from the file in pieces, every chunk hashed, the list kept.
    start = CpuSeconds();
    ChunkList list;
    // Reads through the handle opened above, not from bytes, so the system's CPU time for the
    // reads is part of this figure.
    if (!ChunkListOfFile(file.get(), list, error)) {
        std::fprintf(stderr, "chunking failed (error %u)\n", error);
        return 1;
    }
    const double listSeconds = CpuSeconds() - start;
    const double mib = static_cast<double>(bytes.size()) / (1 << 20);
    std::printf(
        "file %.0f MiB: %zu chunks (mean %.0f bytes), %zu groups (mean %.1f chunks)\n"
        "cuts alone: %.3f s CPU (%.0f MiB/s)\n"
        "cuts, chunk hashes and the list, read from the file: %.3f s CPU (%.0f MiB/s)\n",
        mib, chunks, static_cast<double>(bytes.size()) / static_cast<double>(chunks),
        list.groups.size(),
        static_cast<double>(list.chunks.size()) / static_cast<double>(list.groups.size()),
        cutSeconds, mib / cutSeconds, listSeconds, mib / listSeconds);
    return 0;
}

// One row of the table that Sizes prints. Entries that leave out the third value are two-level
// maps.
struct Candidate {
    const char* name;
    ChunkerParams params;
    bool flat = false;  // a map of one level: every entry fetched, no group table
};

// groupOneIn: a cut after normal ends a group once in so many.
ChunkerParams Params(uint32_t min, uint32_t normal, uint32_t max, uint64_t small, uint64_t large,
                     uint64_t groupOneIn) {
    // A group ends only at the rarer test, whose odds are the product. With large 256 and
    // groupOneIn 32 that is one in 8192 against one in 256 for a cut, so about one such cut in 32
    // ends a group.
    return {min, normal, max, OneIn(small), OneIn(large), OneIn(large * groupOneIn), 1024};
}

// Plays through an update for each candidate without any network: chunk both files, decide which
// parts of the map to load, plan the seeding, and add up the bytes.
int Sizes(const char* oldPath, const char* newPath) {
    std::string oldBytes, newBytes;
    if (!ReadWhole(oldPath, oldBytes) || !ReadWhole(newPath, newBytes)) {
        return 2;
    }
    // The ~700 and ~1400 flat rows have the same parameters as the "groups 1/32" rows of their
    // size, so their chunks are cut alike and the rows compare the map layouts.
    const std::vector<Candidate> candidates = {
        {"published", kChunkerParams},
        {"mean ~350, groups 1/32", Params(64, 256, 2048, 1024, 128, 32)},
        {"mean ~350, groups 1/256", Params(64, 256, 2048, 1024, 128, 256)},
        {"mean ~700, groups 1/16", Params(128, 512, 4096, 2048, 256, 16)},
        {"mean ~700, groups 1/32", Params(128, 512, 4096, 2048, 256, 32)},
        {"mean ~700, groups 1/64", Params(128, 512, 4096, 2048, 256, 64)},
        {"mean ~700, groups 1/128", Params(128, 512, 4096, 2048, 256, 128)},
        {"mean ~700, groups 1/256", Params(128, 512, 4096, 2048, 256, 256)},
        {"mean ~1400, groups 1/16", Params(256, 1024, 8191, 4096, 512, 16)},
        {"mean ~1400, groups 1/32", Params(256, 1024, 8191, 4096, 512, 32)},
        {"mean ~1400, groups 1/128", Params(256, 1024, 8191, 4096, 512, 128)},
        {"mean ~2800, groups 1/16", Params(512, 2048, 8191, 8192, 1024, 16)},
        {"mean ~700, flat map", Params(128, 512, 4096, 2048, 256, 32), true},
        {"mean ~1400, flat map", Params(256, 1024, 8191, 4096, 512, 32), true},
        {"mean ~2800, flat map", Params(512, 2048, 8191, 8192, 1024, 32), true},
    };
    std::printf(
        "| chunker | map bytes | head | entries fetched | data fetched | in all | %% of NEW |\n"
        "|---|---|---|---|---|---|---|\n");
    for (const Candidate& candidate : candidates) {
        ChunkList oldList, newList;
        // Both files are cut with the same parameters; otherwise equal content would not give
        // equal chunks and OLD would be of little use as a seed.
        if (!ChunkListOfBytes(oldBytes, oldList, candidate.params) ||
            !ChunkListOfBytes(newBytes, newList, candidate.params)) {
            return 1;
        }
        // The header and one record per group: the part of a two-level map that is counted as
        // fetched whatever OLD holds.
        const int64_t head = static_cast<int64_t>(kChunkMapHeaderBytes +
                                                  newList.groups.size() * kChunkGroupRecordBytes);
        const int64_t mapBytes =
            head + static_cast<int64_t>(newList.chunks.size() * kChunkEntryBytes);
        const bool flat = candidate.flat;
        int64_t entries = 0;
        // Puts newList in the state of a client that has only the head: no group's entries are
        // known. Those worth loading are then marked known and their bytes counted. This must come
        // before PlanSeeding, which works from the same list. A flat map skips it, since all its
        // entries are fetched.
        if (!flat) {
            for (ChunkGroup& group : newList.groups) {
                group.entriesKnown = false;
            }
            for (size_t g : GroupsWorthLoading(newList, {&oldList})) {
                newList.groups[g].entriesKnown = true;
                entries += EntriesSpanOf(newList, g).length;
            }
        }
        const SeedPlan plan = PlanSeeding(newList, {&oldList});
        // A flat map has no group records, so it is smaller than the two-level map of the same
        // chunks, but it is fetched whole. With 100 groups of 32 chunks and 3 groups loaded, the
        // two-level client fetches 100 records and 96 entries, the flat one 3200 entries.
        const int64_t flatBytes =
            static_cast<int64_t>(kChunkMapHeaderBytes + newList.chunks.size() * kChunkEntryBytes);
        const int64_t mapFetched = flat ? flatBytes : head + entries;
        const int64_t all = mapFetched + plan.fetchBytes;
        // For a flat map the head column is 0 and the entries column holds the whole map, header
        // included, so head, entries and data add up to "in all" in every row.
        std::printf("| %s | %lld | %lld | %lld | %lld | %lld | %.2f %% |\n", candidate.name,
                    static_cast<long long>(flat ? flatBytes : mapBytes),
                    static_cast<long long>(flat ? 0 : head),
                    static_cast<long long>(flat ? flatBytes : entries),
                    static_cast<long long>(plan.fetchBytes), static_cast<long long>(all),
                    100.0 * static_cast<double>(all) / static_cast<double>(newBytes.size()));
        // Chunking two large files takes a while per candidate; the flush shows each row as soon
        // as it is ready, even through a pipe.
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

// The argument count must match the mode exactly; anything else prints the usage and returns 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "speed" && argc == 3) {
        return Speed(argv[2]);
    }
    if (mode == "sizes" && argc == 4) {
        return Sizes(argv[2], argv[3]);
    }
    std::fputs("usage: kxchunkbench speed FILE | sizes OLD NEW\n", stderr);
    return 2;
}
