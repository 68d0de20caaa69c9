// MD5 digest (RFC 1321), our own implementation. One object computes one digest
// and cannot be reused after finalising. Misuse (update or finalize after finalising, a hex
// digest before it) is written to standard error and otherwise ignored.
//
// An object belongs to one thread. The file-hashing progress (FileTotal / FilePercent) is
// process-wide and may be read from any thread while a file is hashed on another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

class CFileEx;

class MD5 {
public:
    // An empty digest to feed with update() and finish with finalize().
    MD5();
    // The digest of a byte buffer (finalised).
    MD5(const void* input, size_t length);
    // The digest of an open binary file stream, read in blocks of 1024 bytes; updates the
    // shared progress after each block (see SetFileTotal). Closes the stream; finalised.
    explicit MD5(std::ifstream& stream);
    // The same for a file opened with CFileEx (read from its current position); closes it.
    // A read error ends the input there (it is logged and the digest covers what was read).
    explicit MD5(CFileEx& file);

    void update(const void* input, size_t length);
    void finalize();
    // 32 lower-case hexadecimal characters; empty (and a line on standard error) when the
    // digest is not finalised.
    std::string hex_digest();
    // The same 32 characters and a terminating zero into out[33]; nothing when not finalised.
    void hex_digest(char16_t* out);
    // The 16 digest bytes (zeros when not finalised).
    const uint8_t* raw_digest() const { return m_digest; }

    // Shared progress of file hashing: the caller sets the expected size before hashing a
    // file; while total is above 0, each block sets the percent to read x 100 / total (at
    // most 100). With total 0 the percent is left untouched.
    static void SetFileTotal(int64_t total) { s_fileTotal.store(total); }
    static int64_t FileTotal() { return s_fileTotal.load(); }
    static void SetFilePercent(int32_t percent) { s_filePercent.store(percent); }
    static int32_t FilePercent() { return s_filePercent.load(); }
    // For a file hashed by its reader block by block: the bytes read so far.
    static void ReportFileProgress(uint64_t readSoFar);

private:
    void Init();
    void Transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2];  // bits processed, low and high halves
    uint8_t m_buffer[64];
    uint8_t m_digest[16];
    bool m_finalized = false;
    char m_hexBuffer[33];

    static std::atomic<int64_t> s_fileTotal;
    static std::atomic<int32_t> s_filePercent;
};
