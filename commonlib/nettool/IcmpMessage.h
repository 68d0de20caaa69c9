// ICMP echo messages of the ping and trace route probes, and the reading of the IP packets a
// raw socket delivers. Pure functions on bytes, safe on any thread. Received packets are
// outside input: every header length and offset is checked against the packet, and a packet
// too short for what it claims is simply not ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmpTimeExceeded = 11;

// The Internet checksum (one's complement sum of 16-bit words) of bytes.
uint16_t InternetChecksum(std::span<const uint8_t> bytes);

// Type 8, code 0, checksum, identifier, sequence (network byte order), then data.
std::vector<uint8_t> BuildEchoRequest(uint16_t id, uint16_t sequence,
                                      std::span<const uint8_t> data);
// The ping's 44-byte echo: data is the 4-byte send time and 32 zero bytes.
std::vector<uint8_t> BuildPingEcho(uint16_t id, uint16_t sequence, uint32_t sendTime);
// The trace route's 40-byte echo: data is 32 bytes of 0x45.
std::vector<uint8_t> BuildTraceEcho(uint16_t id, uint16_t sequence);

// An IP packet holding an echo reply (type 0) with our identifier and sequence and at least
// the 4 data bytes of the send time: true with that time.
bool ReadPingReply(std::span<const uint8_t> packet, uint16_t id, uint16_t sequence,
                   uint32_t* sendTime);

enum class TraceReply { NotOurs, EchoReply, TimeExceeded };
// An echo reply to our echo, or a time-exceeded message quoting the IP header and first
// eight bytes of our echo (identifier and sequence must be ours).
TraceReply ReadTraceReply(std::span<const uint8_t> packet, uint16_t id, uint16_t sequence);
