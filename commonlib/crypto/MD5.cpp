/*
 * Computes MD5 over input that arrives in pieces of any size. Init sets the starting state, update
 * gathers bytes into 64-byte blocks and Transform mixes each full block into the four state words.
 * finalize pads the input through update itself, copies the state into the digest and locks the
 * object; the hex methods then read that digest. The file constructors run this whole sequence and
 * also publish a percentage through two process-wide atomics.
 */
#include "commonlib/crypto/MD5.h"

#include <cstring>
#include <iostream>

#include "commonlib/core/FileEx.h"
#include "commonlib/logger/Log.h"

std::atomic<int64_t> MD5::s_fileTotal{0};
std::atomic<int32_t> MD5::s_filePercent{0};

namespace {

constexpr size_t kFileBlock = 1024;

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, since a shift by 32 would be undefined; the table above holds 4 to 23.
uint32_t RotateLeft(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Writes byte by byte, so the result does not depend on the byte order of the machine. 0x67452301
// becomes 01 23 45 67.
void EncodeLittleEndian(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[i * 4] = static_cast<uint8_t>(in[i]);
        out[i * 4 + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[i * 4 + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[i * 4 + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

}  // namespace

MD5::MD5() {
    Init();
}

MD5::MD5(const void* input, size_t length) {
    Init();
    update(input, length);
    finalize();
}

MD5::MD5(std::ifstream& stream) {
    Init();
    char block[kFileBlock];
    uint64_t readSoFar = 0;
    while (stream.good()) {
        stream.read(block, sizeof(block));
        // A short last read puts the stream in a failed state but still delivers bytes, so the
        // count decides whether to go on, not the stream state. The loop condition then ends the
        // next round.
        std::streamsize got = stream.gcount();
        if (got <= 0) {
            break;
        }
        update(block, static_cast<size_t>(got));
        readSoFar += static_cast<uint64_t>(got);
        ReportFileProgress(readSoFar);
    }
    stream.close();
    finalize();
}

MD5::MD5(CFileEx& file) {
    Init();
    uint8_t block[kFileBlock];
    uint64_t readSoFar = 0;
    try {
        while (true) {
            uint32_t got = file.Read(block, sizeof(block));
            if (got == 0) {
                break;
            }
            update(block, got);
            readSoFar += got;
            ReportFileProgress(readSoFar);
        }
    } catch (CFileExException& e) {
        e.Report();
    }
    // Runs after a normal end and after a caught read error alike, so the file is closed and the
    // digest finalised in both cases.
    file.Abort();
    finalize();
}

void MD5::Init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    m_count[0] = 0;
    m_count[1] = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
    std::memset(m_digest, 0, sizeof(m_digest));
    std::memset(m_hexBuffer, 0, sizeof(m_hexBuffer));
    m_finalized = false;
}

void MD5::ReportFileProgress(uint64_t readSoFar) {
    int64_t total = s_fileTotal.load();
    // Also keeps the division below from dividing by zero. With a total of 2048, 1536 bytes read
    // give 75.
    if (total > 0) {
        // Capped because the total is only what the caller announced; the file can turn out
        // longer.
        uint64_t percent = readSoFar * 100 / static_cast<uint64_t>(total);
        s_filePercent.store(static_cast<int32_t>(percent > 100 ? 100 : percent));
    }
}

// Can be called repeatedly; splitting the input differently gives the same digest. Bytes that do
// not fill a block wait in m_buffer for the next call.
void MD5::update(const void* input, size_t length) {
    if (m_finalized) {
        std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(input);
    // The bytes already waiting in the buffer, 0 to 63: the bit count divided by 8, modulo 64. It
    // must be taken before the count is advanced.
    size_t index = (m_count[0] >> 3) & 0x3F;
    // The two halves are joined so that a carry out of the low word reaches the high one.
    uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) +
                    (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);

    size_t space = 64 - index;
    size_t i = 0;
    // With 60 bytes waiting and 100 new ones, the first 4 complete the buffer, bytes 4 to 67 are
    // transformed straight from the input, and the last 32 go to the start of the buffer.
    if (length >= space) {
        std::memcpy(m_buffer + index, bytes, space);
        Transform(m_buffer);
        for (i = space; i + 63 < length; i += 64) {
            Transform(bytes + i);
        }
        index = 0;
    }
    if (length > i) {
        std::memcpy(m_buffer + index, bytes + i, length - i);
    }
}

void MD5::finalize() {
    if (m_finalized) {
        std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
        return;
    }
    uint8_t bits[8];
    // The length must be saved before padding, because the update calls below count the padding as
    // well.
    EncodeLittleEndian(bits, m_count, 2);
    size_t index = (m_count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes waiting it adds 53; with
    // 60 waiting the length no longer fits, so it adds 60 and fills a second block. At least one
    // byte is added, the 0x80 marker.
    size_t padLength = index < 56 ? 56 - index : 120 - index;
    static const uint8_t kPadding[64] = {0x80};
    update(kPadding, padLength);
    // Completes the last block, so Transform runs on it inside this call and the state is final
    // afterwards.
    update(bits, 8);
    EncodeLittleEndian(m_digest, m_state, 4);
    std::memset(m_buffer, 0, sizeof(m_buffer));
    // Set last, since update refuses input once it is true.
    m_finalized = true;
}

std::string MD5::hex_digest() {
    if (!m_finalized) {
        std::cerr << "MD5::hex_digest:  Can't get digest if you haven't "
                  << "finalized the digest!" << std::endl;
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        m_hexBuffer[i * 2] = kHex[m_digest[i] >> 4];
        m_hexBuffer[i * 2 + 1] = kHex[m_digest[i] & 0xF];
    }
    m_hexBuffer[32] = '\0';
    return std::string(m_hexBuffer, 32);
}

// Unlike the narrow version, this one returns without a message before finalising and leaves out
// unwritten.
void MD5::hex_digest(char16_t* out) {
    if (!m_finalized) {
        return;
    }
    static const char16_t kHex[] = u"0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[i * 2] = kHex[m_digest[i] >> 4];
        out[i * 2 + 1] = kHex[m_digest[i] & 0xF];
    }
    out[32] = u'\0';
}

void MD5::Transform(const uint8_t block[64]) {
    uint32_t x[16];
    // Assembles words from single bytes, lowest first, so block needs no alignment and can point
    // into the caller's input.
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = m_state[0];
    uint32_t b = m_state[1];
    uint32_t c = m_state[2];
    uint32_t d = m_state[3];
    for (int step = 0; step < 64; ++step) {
        uint32_t f;
        int g;
        switch (step / 16) {
            case 0:  // round 1: F(b, c, d)
                f = (b & c) | (~b & d);
                g = step;
                break;
            case 1:  // round 2: G(b, c, d)
                f = (b & d) | (c & ~d);
                // Each round visits all 16 words in its own order: step 16 takes word 1, step 17
                // takes (5 * 17 + 1) % 16 = 6.
                g = (5 * step + 1) % 16;
                break;
            case 2:  // round 3: H(b, c, d)
                f = b ^ c ^ d;
                g = (3 * step + 5) % 16;
                break;
            default:  // round 4: I(b, c, d)
                f = c ^ (b | ~d);
                g = (7 * step) % 16;
                break;
        }
        // Computed before the four variables shift along, because it needs the old a and b.
        uint32_t next = b + RotateLeft(a + f + kSine[step] + x[g], kShift[step]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the earlier state, not stored over it, so every block
    // influences the digest.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}
