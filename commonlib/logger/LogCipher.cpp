/*
 * Enciphers and deciphers log records in place, block by block, with four key words derived once
 * from the build's settings. Load and Store fix the byte order as little-endian, so files read the
 * same on any host. Each decipher function must mirror its encipher partner exactly, or existing
 * logs become unreadable.
 */
#include "commonlib/logger/LogCipher.h"

#include "BuildSettings.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;
constexpr int kCycles = 8;

uint32_t Load(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Store(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

LogKeyWords MakeLogKey(std::string_view key) {
    uint8_t bytes[16] = {};
    // Bytes past the sixteenth are ignored.
    for (size_t i = 0; i < key.size() && i < 16; ++i) {
        bytes[i] = static_cast<uint8_t>(key[i]);
    }
    return {Load(bytes), Load(bytes + 4), Load(bytes + 8), Load(bytes + 12)};
}

const LogKeyWords& BuildLogKey() {
    static const LogKeyWords key = MakeLogKey(kx::build::Keys::LogKey);
    return key;
}

void EncipherLogBlock(uint8_t block[8], const LogKeyWords& k) {
    uint32_t left = Load(block);
    uint32_t right = Load(block + 4);
    uint32_t sum = 0;
    for (int i = 0; i < kCycles; ++i) {
        sum += kDelta;
        left += ((right << 4) + k[0]) ^ (right + sum) ^ ((right >> 5) + k[1]);
        // Uses the left half just updated above, so the order of these two lines is part of the
        // format.
        right += ((left << 4) + k[2]) ^ (left + sum) ^ ((left >> 5) + k[3]);
    }
    Store(block, left);
    Store(block + 4, right);
}

void DecipherLogBlock(uint8_t block[8], const LogKeyWords& k) {
    uint32_t left = Load(block);
    uint32_t right = Load(block + 4);
    // Starts from the sum enciphering ended with, 0xF1BBCDC8 after wrapping to 32 bits, and undoes
    // the right half first because it was changed last.
    uint32_t sum = kDelta * kCycles;
    for (int i = 0; i < kCycles; ++i) {
        right -= ((left << 4) + k[2]) ^ (left + sum) ^ ((left >> 5) + k[3]);
        left -= ((right << 4) + k[0]) ^ (right + sum) ^ ((right >> 5) + k[1]);
        sum -= kDelta;
    }
    Store(block, left);
    Store(block + 4, right);
}

void EncipherLogRecord(uint8_t* data, size_t size, const LogKeyWords& key) {
    // With size 20, blocks start at 0 and 8; at 16 the test 24 <= 20 fails and four bytes stay as
    // they are.
    for (size_t i = 0; i + 8 <= size; i += 8) {
        EncipherLogBlock(data + i, key);
    }
}

void DecipherLogRecord(uint8_t* data, size_t size, const LogKeyWords& key) {
    for (size_t i = 0; i + 8 <= size; i += 8) {
        DecipherLogBlock(data + i, key);
    }
}
