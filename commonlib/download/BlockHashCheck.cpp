#include "commonlib/download/BlockHashCheck.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>

#include "commonlib/core/FileEx.h"
#include "commonlib/crypto/Sha256.h"

namespace {

// Read back in pieces of this size: a block's remainder needs a few reads at most.
constexpr int64_t kReadBytes = 256 * 1024;
// A queued piece holds at most this much; writes that continue each other share one.
constexpr size_t kPieceBytes = 256 * 1024;
// How far the hashing may fall behind the writers: a few milliseconds of hashing, and enough
// to ride out the moments the hashing threads wait for a core.
constexpr size_t kQueuedBytes = 8 * 1024 * 1024;
// Hashing threads: one a core, so a machine without SHA instructions hashes blocks of one
// source side by side (a core hashes 200-1600 MB/s, by its instructions).
constexpr unsigned kMaxHashers = 4;

std::string HexOf(const BlockDigest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

bool OpenForReading(CFileEx& file, const std::u16string& dataPath) {
    return file.Open(dataPath, CFileEx::modeRead | CFileEx::shareDenyNone);
}

}  // namespace

struct CBlockHashCheck::Block {
    std::mutex lock;
    // Bytes from the block's start that went through state in order.
    int64_t hashed = 0;
    std::unique_ptr<Sha256> state;
    // Known once every byte went through state: whether the digest is the expected one.
    std::optional<bool> matched;
    bool good = false;
    std::vector<int64_t> writers;

    void Forget() {
        hashed = 0;
        state.reset();
        matched.reset();
        good = false;
        writers.clear();
    }
};

CBlockHashCheck::CBlockHashCheck(BlockHashes hashes)
    : m_hashes(std::move(hashes)),
      m_blocks(new Block[m_hashes.blocks.size()]),
      m_pending(m_hashes.blocks.size(), 0),
      m_busy(m_hashes.blocks.size(), false) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashers);
    for (unsigned i = 0; i < threads; ++i) {
        m_hashers.emplace_back([this] { HashPieces(); });
    }
}

CBlockHashCheck::~CBlockHashCheck() {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_stopping = true;
    }
    m_work.notify_all();
    m_done.notify_all();
    for (std::thread& hasher : m_hashers) {
        hasher.join();
    }
}

size_t CBlockHashCheck::IndexOf(int64_t offset) {
    return static_cast<size_t>(offset / kBlockHashBytes);
}

Range CBlockHashCheck::BlockRange(size_t index) const {
    const int64_t start = m_hashes.BlockStart(index);
    return {start, start + m_hashes.BlockSize(index) - 1};
}

bool CBlockHashCheck::IsGood(size_t index) const {
    std::lock_guard<std::mutex> lock(m_blocks[index].lock);
    return m_blocks[index].good;
}

void CBlockHashCheck::Feed(Block& block, size_t index, int64_t at, const void* bytes, size_t size) {
    if (at < block.hashed) {
        // Bytes the state has seen are written again, perhaps different ones.
        block.hashed = 0;
        block.state.reset();
        block.matched.reset();
    }
    if (at != block.hashed || block.matched) {
        return;  // out of order: read back when the block closes
    }
    if (!block.state) {
        block.state = std::make_unique<Sha256>();
    }
    block.state->Update(bytes, size);
    block.hashed += static_cast<int64_t>(size);
    if (block.hashed == m_hashes.BlockSize(index)) {
        block.matched = block.state->FinishHex() == HexOf(m_hashes.blocks[index]);
        block.state.reset();
    }
}

void CBlockHashCheck::NoteWrite(int64_t offset, const void* bytes, size_t size, int64_t writer) {
    const char* at = static_cast<const char*>(bytes);
    std::unique_lock<std::mutex> lock(m_queueLock);
    while (size > 0 && offset >= 0 && offset < m_hashes.fileSize) {
        m_done.wait(lock, [this] { return m_queuedBytes < kQueuedBytes || m_stopping; });
        if (m_stopping) {
            return;
        }
        const Range range = BlockRange(IndexOf(offset));
        const size_t n = std::min({size, kPieceBytes, static_cast<size_t>(range.end - offset + 1)});
        Queue(offset, at, n, writer);
        offset += static_cast<int64_t>(n);
        at += n;
        size -= n;
    }
}

void CBlockHashCheck::Queue(int64_t offset, const char* bytes, size_t size, int64_t writer) {
    if (!m_queue.empty()) {
        Piece& last = m_queue.back();
        const bool continues = last.writer == writer &&
                               last.offset + static_cast<int64_t>(last.size) == offset &&
                               IndexOf(last.offset) == IndexOf(offset);
        const size_t joined = continues ? std::min(size, kPieceBytes - last.size) : 0;
        std::copy(bytes, bytes + joined, last.bytes.get() + last.size);
        last.size += joined;
        m_queuedBytes += joined;
        offset += static_cast<int64_t>(joined);
        bytes += joined;
        size -= joined;
        // A full piece, or one followed by another, is closed: a hashing thread may take it.
        m_work.notify_one();
        if (size == 0) {
            return;
        }
    }
    Piece piece;
    piece.offset = offset;
    piece.writer = writer;
    piece.size = size;
    if (m_spare.empty()) {
        piece.bytes.reset(new char[kPieceBytes]);
    } else {
        piece.bytes = std::move(m_spare.back());
        m_spare.pop_back();
    }
    std::copy(bytes, bytes + size, piece.bytes.get());
    m_queue.push_back(std::move(piece));
    m_queuedBytes += size;
    ++m_pending[IndexOf(offset)];
}

std::deque<CBlockHashCheck::Piece>::iterator CBlockHashCheck::NextPiece() {
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (m_busy[IndexOf(it->offset)]) {
            continue;  // its block's earlier bytes are being hashed: order within a block holds
        }
        // The last piece may still grow: it waits for more bytes, unless someone waits for it.
        const bool open =
            std::next(it) == m_queue.end() && it->size < kPieceBytes && m_awaiting == 0;
        return open ? m_queue.end() : it;
    }
    return m_queue.end();
}

void CBlockHashCheck::HashPieces() {
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        auto next = m_queue.end();
        m_work.wait(lock, [this, &next] {
            next = m_stopping ? m_queue.end() : NextPiece();
            return next != m_queue.end() || m_stopping;
        });
        if (m_stopping) {
            return;
        }
        Piece piece = std::move(*next);
        m_queue.erase(next);
        const size_t index = IndexOf(piece.offset);
        m_busy[index] = true;
        lock.unlock();
        Take(piece);
        lock.lock();
        m_busy[index] = false;
        m_queuedBytes -= piece.size;
        --m_pending[index];
        m_spare.push_back(std::move(piece.bytes));
        m_done.notify_all();
    }
}

void CBlockHashCheck::Take(const Piece& piece) {
    const size_t index = IndexOf(piece.offset);
    Block& block = m_blocks[index];
    std::lock_guard<std::mutex> lock(block.lock);
    if (block.good) {
        return;
    }
    if (std::find(block.writers.begin(), block.writers.end(), piece.writer) ==
        block.writers.end()) {
        block.writers.push_back(piece.writer);
    }
    Feed(block, index, piece.offset - BlockRange(index).start, piece.bytes.get(), piece.size);
}

void CBlockHashCheck::AwaitHashed(size_t index) {
    std::unique_lock<std::mutex> lock(m_queueLock);
    ++m_awaiting;
    m_work.notify_all();
    m_done.wait(lock, [this, index] { return m_pending[index] == 0 || m_stopping; });
    --m_awaiting;
}

bool CBlockHashCheck::ReadInto(Block& block, size_t index, CFileEx& file, int64_t upTo) {
    const int64_t start = BlockRange(index).start;
    std::vector<char> buffer(static_cast<size_t>(std::min(kReadBytes, upTo - block.hashed)));
    try {
        file.Seek(start + block.hashed, 0);
        while (block.hashed < upTo) {
            const auto want = static_cast<uint32_t>(
                std::min<int64_t>(static_cast<int64_t>(buffer.size()), upTo - block.hashed));
            const uint32_t got = file.Read(buffer.data(), want);
            if (got == 0) {
                return false;
            }
            Feed(block, index, block.hashed, buffer.data(), got);
        }
    } catch (CFileExException&) {
        return false;
    }
    return true;
}

BlockVerdict CBlockHashCheck::Check(size_t index, const std::u16string& dataPath,
                                    std::vector<int64_t>& writers) {
    AwaitHashed(index);
    Block& block = m_blocks[index];
    std::lock_guard<std::mutex> lock(block.lock);
    writers = block.writers;
    if (block.good) {
        return BlockVerdict::kGood;
    }
    BlockVerdict verdict = BlockVerdict::kUnread;
    if (!block.matched) {
        // Some of the block's bytes came out of order: they are read back here, once.
        CFileEx file;
        if (OpenForReading(file, dataPath)) {
            ReadInto(block, index, file, m_hashes.BlockSize(index));
        }
    }
    if (block.matched) {
        verdict = *block.matched ? BlockVerdict::kGood : BlockVerdict::kBad;
    }
    if (verdict == BlockVerdict::kGood) {
        block.good = true;
        block.writers.clear();
    } else {
        block.Forget();
    }
    return verdict;
}

void CBlockHashCheck::Reopen(size_t index) {
    AwaitHashed(index);
    std::lock_guard<std::mutex> lock(m_blocks[index].lock);
    m_blocks[index].Forget();
}

void CBlockHashCheck::ReopenAll() {
    for (size_t i = 0; i < blockCount(); ++i) {
        Reopen(i);
    }
}

std::vector<size_t> CBlockHashCheck::CheckSaved(const RangeList& gaps,
                                                const std::u16string& dataPath) {
    std::vector<size_t> failed;
    CFileEx file;
    const bool readable = OpenForReading(file, dataPath);
    for (size_t i = 0; i < blockCount(); ++i) {
        const Range range = BlockRange(i);
        int64_t firstMissing = range.end + 1;
        for (const Range& gap : gaps) {
            if (gap.start <= range.end && range.start <= gap.end) {
                firstMissing = std::min(firstMissing, std::max(gap.start, range.start));
            }
        }
        Block& block = m_blocks[i];
        std::lock_guard<std::mutex> lock(block.lock);
        block.Forget();
        if (firstMissing == range.start) {
            continue;
        }
        const bool complete = firstMissing > range.end;
        const bool read = readable && ReadInto(block, i, file, firstMissing - range.start);
        if (complete) {
            block.good = read && block.matched == true;
            if (!block.good) {
                failed.push_back(i);
                block.Forget();
            }
            continue;
        }
        if (!read) {
            // A prefix that could not be read now is read back when the block closes.
            block.Forget();
        }
        block.writers.push_back(kResumedBytes);
    }
    return failed;
}
