// CBlockHashCheck: the block hashes of one download and the hashing of its bytes as they are
// written, so a block is checked the moment it closes without reading the data file again.
//
// Each block keeps a SHA-256 state that advances over the bytes written in order from the
// block's start. The file writers hand over a copy of the bytes they are about to write
// (NoteWrite), and hashing threads of the check's own feed them to the states, one block to a
// thread at a time: a source's transfer and the hashing of its blocks spread over the cores,
// and a copy costs a tenth of a hash at most. Once a block's bytes have all gone through its
// state in order, the digest is finished and the verdict kept. A block whose bytes came out of
// order (a run cut inside the block gave its tail to another source, or a stream resumed
// behind a source that started in the middle of it) is finished when it closes: the bytes the
// state has not seen are read back from the data file then, at most one block's worth. That is
// the only read of the data file while a download runs; a resumed download reads the blocks
// its meta file calls complete once at its start (CheckSaved).
//
// A write at a byte the state has passed already (a stream sent again over bytes it wrote but
// never reported) starts the block's state afresh: the state then holds only what is in the
// data file.
//
// Threads: NoteWrite on the transfer workers, everything else on the main thread; one lock a
// block. A writer waits only while the hashing is 8 MiB behind; Check and Reopen wait until
// the block's own bytes are hashed, at most that much hashing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/download/RangeList.h"

class CFileEx;

enum class BlockVerdict {
    kGood,
    kBad,
    kUnread,  // the data file could not be read back: the block cannot be told good
};

class CBlockHashCheck {
public:
    // The writer named for bytes a previous run left in the data file (peer identities start
    // at 1): whoever sent them is unknown.
    static constexpr int64_t kResumedBytes = 0;

    explicit CBlockHashCheck(BlockHashes hashes);
    ~CBlockHashCheck();
    CBlockHashCheck(const CBlockHashCheck&) = delete;
    CBlockHashCheck& operator=(const CBlockHashCheck&) = delete;

    size_t blockCount() const { return m_hashes.blocks.size(); }
    // The bytes of block index, inclusive.
    Range BlockRange(size_t index) const;
    // Whether block index was found good since it was last reopened.
    bool IsGood(size_t index) const;

    // Writer thread: bytes about to be written at offset by the source `writer` (its peer's
    // identity).
    void NoteWrite(int64_t offset, const void* bytes, size_t size, int64_t writer);
    // The verdict on block index, all of whose bytes are in the data file at dataPath. A bad
    // or unread block is reopened (as Reopen); writers gets the sources that wrote it.
    [[nodiscard]] BlockVerdict Check(size_t index, const std::u16string& dataPath,
                                     std::vector<int64_t>& writers);
    // Forgets what block index holds: its bytes are fetched again.
    void Reopen(size_t index);
    void ReopenAll();
    // Start of a resumed download: checks every block without a byte in gaps against the data
    // file, and feeds the state of a block whose first bytes are there already (its writers
    // then name kResumedBytes). Returns the blocks that failed (their bytes must be fetched
    // again).
    std::vector<size_t> CheckSaved(const RangeList& gaps, const std::u16string& dataPath);

private:
    struct Block;
    // Bytes of one block from one writer, waiting for the hashing thread.
    struct Piece {
        int64_t offset = 0;
        int64_t writer = 0;
        size_t size = 0;
        std::unique_ptr<char[]> bytes;
    };

    static size_t IndexOf(int64_t offset);
    void HashPieces();
    // Under m_queueLock: the first piece a hashing thread may take, or the queue's end.
    std::deque<Piece>::iterator NextPiece();
    // The hashing thread's work on one piece: under the block's lock.
    void Take(const Piece& piece);
    // Returns once every piece of block index queued so far is hashed.
    void AwaitHashed(size_t index);
    // Under m_queueLock: queues a copy of bytes, all inside one block, joining the last piece
    // when they continue it.
    void Queue(int64_t offset, const char* bytes, size_t size, int64_t writer);

    // Under the block's lock.
    void Feed(Block& block, size_t index, int64_t at, const void* bytes, size_t size);
    // Feeds the block's bytes from where its state stands up to upTo (from the block's start)
    // out of file; false when a read failed.
    bool ReadInto(Block& block, size_t index, CFileEx& file, int64_t upTo);

    const BlockHashes m_hashes;
    std::unique_ptr<Block[]> m_blocks;

    std::mutex m_queueLock;
    // A piece may be taken (hashing threads wait on it).
    std::condition_variable m_work;
    // A piece was hashed (writers wait for room, Check and Reopen for their block).
    std::condition_variable m_done;
    std::deque<Piece> m_queue;
    // Per block: pieces queued or being hashed, and whether a hashing thread holds one.
    std::vector<int> m_pending;
    std::vector<bool> m_busy;
    std::vector<std::unique_ptr<char[]>> m_spare;
    size_t m_queuedBytes = 0;
    // Threads in AwaitHashed: the last piece is then taken without waiting for more bytes.
    int m_awaiting = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_hashers;
};
