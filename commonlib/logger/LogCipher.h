// The log file's record cipher: TEA with 8 cycles instead of 32, keyed by the 16-character
// log key read as four little-endian words. Only whole 8-byte blocks are enciphered; the
// last (length mod 8) bytes of a record stay plain.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using LogKeyWords = std::array<uint32_t, 4>;

// Key words of a 16-character key; a shorter key is padded with zero bytes.
LogKeyWords MakeLogKey(std::string_view key);
// The key of this build's settings.
const LogKeyWords& BuildLogKey();

void EncipherLogBlock(uint8_t block[8], const LogKeyWords& key);
void DecipherLogBlock(uint8_t block[8], const LogKeyWords& key);

// In place over every whole block of the record bytes.
void EncipherLogRecord(uint8_t* data, size_t size, const LogKeyWords& key);
void DecipherLogRecord(uint8_t* data, size_t size, const LogKeyWords& key);
