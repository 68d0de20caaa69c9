// DES encipherment (FIPS 46-3) in electronic codebook mode with PKCS #7 padding, and an
// upper-case hexadecimal encoder; our own implementation, used to encipher the
// statistics records. Stateless apart from the caller's key schedule; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 16 round keys of one DES key, 48 bits each (in the low bits), in round order.
struct DesKeySchedule {
    uint64_t roundKeys[16] = {};
};

// Builds the round keys from an 8-byte key (PC-1, rotations, PC-2); the parity bit (the low
// bit) of each key byte is ignored.
void DesSetKey(DesKeySchedule& keySchedule, const uint8_t key[8]);

// The padded size of length input bytes: length rounded down to a multiple of 8, plus 8.
constexpr size_t DesOutputSize(size_t length) {
    return length / 8 * 8 + 8;
}

// Enciphers length bytes of input into output, which must hold DesOutputSize(length) bytes.
// The input is padded with 1 to 8 bytes of the value of the pad length (8 input bytes give
// 16 output bytes; 0 give 8). Blocks are independent (no chaining, no initial vector).
void DesEncrypt(const DesKeySchedule& keySchedule, const uint8_t* input, size_t length,
                uint8_t* output);

// Two upper-case hexadecimal characters ("%02X") per input byte and a terminating zero:
// output holds 2 x length + 1 characters.
void HexEncode(size_t length, char* output, const uint8_t* input);

// Conveniences over the two above.
std::string DesEncrypt(const DesKeySchedule& keySchedule, const std::string& input);
std::string HexEncode(const std::string& bytes);
