// Reading the big-endian fields of DNS and ICMP messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The caller has checked that bytes[at] and bytes[at + 1] exist.
inline uint16_t ReadU16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}
