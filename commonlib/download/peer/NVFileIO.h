// CNVDownloadFileIO: the sink a download transfer writes one block's body into: the task's
// pre-allocated data file, opened at the block's current position and written strictly
// forwards. Several writers may be open on one data file at once, each at its own offset.
//
// Threads: Open runs on the main thread, Write on the transfer worker, Close where the
// transfer ends. One transfer uses a writer at a time, so it has no lock.
//
// A writer never writes past the limit it was given: a server that sends more than the block
// asked for cannot spill into bytes another block owns.
//
// Bodies arrive in pieces of 16 KiB at most; the writer gathers them and writes large runs,
// so a block costs a few system calls instead of dozens. Flush writes out what it holds; the
// transfer flushes before it reports progress, so progress (and the meta file built from it)
// never counts a byte that is not in the data file.
//
// With a download's block hashes the writer hands every byte it takes to them, with its file
// offset, on the thread that writes (CBlockHashCheck::NoteWrite).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/BaseStream.h"
#include "commonlib/core/FileEx.h"

class CBlockHashCheck;

class CNVDownloadFileIO : public OBaseStream {
public:
    // Error code left by Write while no file is open (kind 3).
    static constexpr int32_t kNotOpen = 2001;
    // Error code of a write past the limit (kind 3): the server sent more than was asked.
    static constexpr int32_t kTooLong = 2009;

    CNVDownloadFileIO() = default;
    ~CNVDownloadFileIO() override;

    // Opens (creating if missing, keeping content) and seeks to position. On failure the
    // error pair is (1, system error code).
    bool Open(std::u16string_view path, int64_t position);
    // Bytes this writer may still write; negative means no limit (the default).
    void SetLimit(int64_t bytes) { m_limit = bytes; }
    // The block hashes the bytes go through, as written by the source `writer`; null: none.
    void SetHashCheck(std::shared_ptr<CBlockHashCheck> check, int64_t writer) {
        m_hashCheck = std::move(check);
        m_writer = writer;
    }

    // Kept until the writer closes: who waits for the data file's writers to be done
    // (CDigestFollower::WriterToken) sees it open till then.
    void HoldWhileOpen(std::shared_ptr<void> token) { m_openToken = std::move(token); }

    // count on success, -1 on failure (the error pair says why). Past the limit the allowed
    // part is written and the call fails with (3, kTooLong).
    int32_t Write(const void* data, int32_t count) override;
    // Moves on to offset, at or after the next byte's, without writing what lies between
    // (what the limit allowed of it counts as used). False when that failed or would go back.
    bool SkipTo(int64_t offset);
    bool Flush() override;
    // Writes out what it holds, then closes.
    void Close() override;
    // Forgets what it holds without writing it: bytes its transfer never reported must not
    // land in the data file after the task took their range back (another source may have
    // written there since).
    void DropHeld() { m_held.clear(); }
    // The data file keeps what arrived; nothing to undo.
    void Reset() override {}

    const std::u16string& path() const { return m_path; }

private:
    // A write of held bytes the system cut short says why only when the rest is written: a
    // full disk tells its cause (112) on the write that finds no room. 0 when the rest went
    // in after all, else the error of the held bytes.
    int32_t WriteRestOfShortWrite();

    std::u16string m_path;
    CFileEx m_file;
    int64_t m_limit = -1;
    int64_t m_position = 0;  // the file offset of the next byte taken
    std::shared_ptr<CBlockHashCheck> m_hashCheck;
    int64_t m_writer = 0;
    std::vector<char> m_held;
    std::shared_ptr<void> m_openToken;
    // A write of held bytes failed: what was held is lost, so the writer refuses everything
    // until it is closed, and its transfer reports none of the bytes it had not reported.
    bool m_failed = false;
};
