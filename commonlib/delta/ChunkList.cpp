#include "commonlib/delta/ChunkList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Pieces a file is read in: large enough that a read costs little against chunking it.
constexpr size_t kReadBytes = 8 << 20;

// Cuts chunks from bytes while the rest is long enough for a final cut (or is the end of
// the file); how many bytes were cut goes to consumed.
bool CutChunks(const uint8_t* bytes, size_t size, bool atEnd, const ChunkerParams& params,
               ChunkListBuilder& builder, size_t& consumed) {
    size_t pos = 0;
    while (pos < size && (atEnd || size - pos >= params.maxBytes)) {
        const ChunkCut cut = NextChunk(bytes + pos, size - pos, params);
        if (!builder.Add(bytes + pos, cut.length, cut.endsGroup)) {
            return false;
        }
        pos += cut.length;
    }
    consumed = pos;
    return true;
}

}  // namespace

ChunkEntry MakeChunkEntry(uint32_t length, const Sha256Digester::Digest& digest) {
    uint64_t head = 0;
    for (int i = 0; i < 8; ++i) {
        head = (head << 8) | digest[i];
    }
    return {((head >> 29) << kChunkLengthBits) | length};
}

void AppendStoredEntry(std::string& out, ChunkEntry entry) {
    for (size_t i = 0; i < kChunkEntryBytes; ++i) {
        out.push_back(static_cast<char>((entry.packed >> (8 * i)) & 0xFF));
    }
}

uint64_t GroupHashOf(std::string_view storedEntries, Sha256Digester& digester) {
    Sha256Digester::Digest digest{};
    if (!digester.DigestOf(storedEntries.data(), storedEntries.size(), digest)) {
        return 0;
    }
    uint64_t hash = 0;
    for (int i = 7; i >= 0; --i) {
        hash = (hash << 8) | digest[i];
    }
    return hash;
}

ChunkListBuilder::ChunkListBuilder(const ChunkerParams& params) : m_params(params) {}

bool ChunkListBuilder::Add(const uint8_t* bytes, uint32_t length, bool endsGroup) {
    Sha256Digester::Digest digest{};
    if (!m_digester.DigestOf(bytes, length, digest)) {
        return false;
    }
    AddEntry(MakeChunkEntry(length, digest), endsGroup);
    return true;
}

void ChunkListBuilder::AddEntry(ChunkEntry entry, bool endsGroup) {
    if (m_group.chunks == 0) {
        m_group.sample = SampleOf(entry);
    }
    m_list.chunks.push_back(entry);
    AppendStoredEntry(m_groupEntries, entry);
    m_group.bytes += entry.length();
    ++m_group.chunks;
    m_list.fileSize += entry.length();
    if (endsGroup || m_group.chunks == m_params.maxGroupChunks) {
        EndGroup();
    }
}

void ChunkListBuilder::EndGroup() {
    m_group.hash = GroupHashOf(m_groupEntries, m_digester);
    m_list.groups.push_back(m_group);
    m_group = ChunkGroup{};
    m_group.offset = m_list.fileSize;
    m_group.firstChunk = static_cast<uint32_t>(m_list.chunks.size());
    m_groupEntries.clear();
}

ChunkList ChunkListBuilder::Finish() {
    if (m_group.chunks > 0) {
        EndGroup();
    }
    return std::move(m_list);
}

bool ChunkListOfBytes(std::string_view bytes, ChunkList& list, const ChunkerParams& params) {
    ChunkListBuilder builder(params);
    size_t consumed = 0;
    if (!CutChunks(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, params,
                   builder, consumed)) {
        return false;
    }
    list = builder.Finish();
    return true;
}

bool ChunkListOfFile(platform::FileHandle file, ChunkList& list, uint32_t& error,
                     const ChunkerParams& params, const std::atomic<bool>* stop) {
    return ChunkListOfFileSpan(file, {0, INT64_MAX}, list, error, params, stop);
}

bool ChunkListOfFileSpan(platform::FileHandle file, ByteSpan span, ChunkList& list, uint32_t& error,
                         const ChunkerParams& params, const std::atomic<bool>* stop) {
    int64_t position = 0;
    if (!platform::SeekFile(file, span.offset, 0, position, error)) {
        return false;
    }
    ChunkListBuilder builder(params);
    std::vector<uint8_t> buffer(kReadBytes);
    size_t have = 0;
    int64_t left = span.length;
    bool atEnd = false;
    while (!atEnd) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            error = platform::kErrorOperationAborted;
            return false;
        }
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(left, static_cast<int64_t>(buffer.size() - have)));
        size_t got = 0;
        if (!platform::ReadFile(file, buffer.data() + have, want, got, error)) {
            return false;
        }
        have += got;
        left -= static_cast<int64_t>(got);
        atEnd = got < want || left == 0;
        size_t consumed = 0;
        if (!CutChunks(buffer.data(), have, atEnd, params, builder, consumed)) {
            error = platform::kErrorGenFailure;
            return false;
        }
        // What is left is shorter than a chunk can be: it goes to the front for the next read.
        std::memmove(buffer.data(), buffer.data() + consumed, have - consumed);
        have -= consumed;
    }
    list = builder.Finish();
    for (ChunkGroup& group : list.groups) {
        group.offset += span.offset;
    }
    list.fileSize += span.offset;
    return true;
}
