// The DNS query the name lookup probe sends and the reading of the replies it gets back.
// Pure functions on bytes (no sockets, no clock), safe on any thread.
//
// A reply is outside input. ParseDnsReply reads nothing outside the given bytes: every
// count, length and compression pointer is checked against the datagram, a name may not
// grow beyond 255 bytes, and a compression pointer must point before the start of the name
// (or of the part it last jumped to), so a pointer loop cannot make it run for ever. A datagram
// that breaks any of this is Malformed as a whole; no partial answer is taken from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The query buffer: 12 header bytes, a name of at most 255 bytes, type and class.
constexpr size_t kDnsQueryCapacity = 271;
// What a reply is read into; longer datagrams are cut (and then usually Malformed).
constexpr size_t kDnsReplyCapacity = 1024;

// Writes the query for host: identifier id, flags 0x0100 (recursion desired), one question
// of type A, class IN. Labels are split at "." and empty ones left out. False, with query
// empty, when there is no label, a label is longer than 63 bytes or the name does not fit
// the 271-byte buffer: such a name cannot be asked for.
bool BuildDnsQuery(uint16_t id, std::string_view host, std::vector<uint8_t>& query);

struct DnsAnswer {
    std::vector<std::string> addresses;  // A records as "%d.%d.%d.%d", in answer order
    std::vector<std::string> aliases;    // CNAME targets, dotted, in answer order
};

enum class DnsReplyStatus {
    Accepted,   // ours, a successful answer with at least one record: answer is filled
    Unrelated,  // another identifier, flags other than a clean response, or no answers
    Malformed,  // ours by its header, but its body cannot be read within its bytes
};

// Reads one reply datagram against the query identifier id. Accepted when the identifier
// matches, (flags & 0xFB7F) == 0x8100 and the answer count is not 0, and every question and
// answer lies within the bytes. Answers of types other than A (1) and CNAME (5) are skipped;
// an A record whose data is not 4 bytes is Malformed.
DnsReplyStatus ParseDnsReply(std::span<const uint8_t> reply, uint16_t id, DnsAnswer& answer);
