/*
 * Builds echo requests as byte vectors and picks out of received IPv4 packets those that answer
 * them. Both readers first skip the IP header through one helper, so their later offsets count
 * from the start of the ICMP message. The ping and trace builders differ only in their data and
 * share the code that writes header and checksum.
 */
#include "commonlib/nettool/IcmpMessage.h"

#include <algorithm>
#include <optional>

#include "commonlib/nettool/WireBytes.h"

namespace {

constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kPingDataZeros = 32;
constexpr size_t kTraceDataSize = 32;
constexpr uint8_t kTraceFill = 0x45;

// The ICMP message inside an IPv4 packet: after the header whose length the first byte
// gives; nothing when the header is shorter than 20 bytes or the message than 8.
std::optional<std::span<const uint8_t>> IcmpOf(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        return std::nullopt;
    }
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
    // The eight bytes demanded here let callers read the type and the echo fields at offsets 4 and
    // 6 without a check of their own.
    if (headerLength < 20 || packet.size() < headerLength + kIcmpHeaderSize) {
        return std::nullopt;
    }
    return packet.subspan(headerLength);
}

bool IsEcho(std::span<const uint8_t> icmp, uint16_t id, uint16_t sequence) {
    return ReadU16(icmp, 4) == id && ReadU16(icmp, 6) == sequence;
}

}  // namespace

uint16_t InternetChecksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        sum += ReadU16(bytes, i);
    }
    // An odd last byte is the high half of a word padded with zero: a lone 0x45 adds 0x4500.
    if (i < bytes.size()) {
        sum += static_cast<uint32_t>(bytes[i]) << 8;
    }
    // One fold can carry again: 0x1FFFF becomes 0x10000, and only the second pass gives 1.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> BuildEchoRequest(uint16_t id, uint16_t sequence,
                                      std::span<const uint8_t> data) {
    std::vector<uint8_t> message(kIcmpHeaderSize + data.size(), 0);
    message[0] = kIcmpEchoRequest;
    message[4] = static_cast<uint8_t>(id >> 8);
    message[5] = static_cast<uint8_t>(id);
    message[6] = static_cast<uint8_t>(sequence >> 8);
    message[7] = static_cast<uint8_t>(sequence);
    std::copy(data.begin(), data.end(), message.begin() + kIcmpHeaderSize);
    // Bytes 2 and 3 must still be zero here, as the sum covers the checksum field itself.
    const uint16_t checksum = InternetChecksum(message);
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum);
    return message;
}

std::vector<uint8_t> BuildPingEcho(uint16_t id, uint16_t sequence, uint32_t sendTime) {
    std::vector<uint8_t> data(4 + kPingDataZeros, 0);
    data[0] = static_cast<uint8_t>(sendTime >> 24);
    data[1] = static_cast<uint8_t>(sendTime >> 16);
    data[2] = static_cast<uint8_t>(sendTime >> 8);
    data[3] = static_cast<uint8_t>(sendTime);
    return BuildEchoRequest(id, sequence, data);
}

std::vector<uint8_t> BuildTraceEcho(uint16_t id, uint16_t sequence) {
    const std::vector<uint8_t> data(kTraceDataSize, kTraceFill);
    return BuildEchoRequest(id, sequence, data);
}

bool ReadPingReply(std::span<const uint8_t> packet, uint16_t id, uint16_t sequence,
                   uint32_t* sendTime) {
    auto icmp = IcmpOf(packet);
    if (!icmp || (*icmp)[0] != kIcmpEchoReply || !IsEcho(*icmp, id, sequence) ||
        icmp->size() < kIcmpHeaderSize + 4) {
        return false;
    }
    *sendTime = (static_cast<uint32_t>(ReadU16(*icmp, 8)) << 16) | ReadU16(*icmp, 10);
    return true;
}

TraceReply ReadTraceReply(std::span<const uint8_t> packet, uint16_t id, uint16_t sequence) {
    auto icmp = IcmpOf(packet);
    if (!icmp) {
        return TraceReply::NotOurs;
    }
    if ((*icmp)[0] == kIcmpEchoReply) {
        return IsEcho(*icmp, id, sequence) ? TraceReply::EchoReply : TraceReply::NotOurs;
    }
    if ((*icmp)[0] == kIcmpTimeExceeded) {
        // The quoted packet starts after the outer ICMP header and has an IP header of its own, so
        // it passes the same length checks. Its type is a request because it is our own echo
        // coming back.
        auto quoted = IcmpOf(icmp->subspan(kIcmpHeaderSize));
        if (quoted && (*quoted)[0] == kIcmpEchoRequest && IsEcho(*quoted, id, sequence)) {
            return TraceReply::TimeExceeded;
        }
    }
    return TraceReply::NotOurs;
}
