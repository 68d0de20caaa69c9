#include "commonlib/nettool/DnsMessage.h"

#include <optional>

#include "commonlib/nettool/WireBytes.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameLength = 255;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;

// Reads the name at offset; on success returns it dotted and moves offset past the name's
// bytes in place (a pointer counts two bytes; what it points to is read elsewhere).
std::optional<std::string> ReadName(std::span<const uint8_t> message, size_t& offset) {
    std::string name;
    size_t length = 0;   // wire length of the name so far, labels and their length bytes
    size_t at = offset;  // where the next length byte is read
    size_t limit = at;   // a pointer must point before this
    bool jumped = false;
    while (true) {
        if (at >= message.size()) {
            return std::nullopt;
        }
        const uint8_t head = message[at];
        if (head >= 64) {
            // Compression: 14-bit offset from the start of the message.
            if (at + 1 >= message.size()) {
                return std::nullopt;
            }
            const size_t target = static_cast<size_t>(((head & 0x3F) << 8) | message[at + 1]);
            if (target >= limit) {
                return std::nullopt;
            }
            if (!jumped) {
                offset = at + 2;
                jumped = true;
            }
            limit = target;
            at = target;
            continue;
        }
        if (head == 0) {
            if (!jumped) {
                offset = at + 1;
            }
            return name;
        }
        length += 1 + head;
        if (length + 1 > kMaxNameLength || at + 1 + head > message.size()) {
            return std::nullopt;
        }
        if (!name.empty()) {
            name += '.';
        }
        name.append(reinterpret_cast<const char*>(message.data() + at + 1), head);
        at += 1 + head;
    }
}

std::string FormatAddress(const uint8_t* bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

}  // namespace

bool BuildDnsQuery(uint16_t id, std::string_view host, std::vector<uint8_t>& query) {
    query.assign(kHeaderSize, 0);
    query[0] = static_cast<uint8_t>(id >> 8);
    query[1] = static_cast<uint8_t>(id);
    query[2] = 0x01;  // recursion desired
    query[5] = 1;     // one question
    size_t labels = 0;
    size_t start = 0;
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) {
            end = host.size();
        }
        const size_t size = end - start;
        if (size > 63) {
            query.clear();
            return false;
        }
        if (size > 0) {
            query.push_back(static_cast<uint8_t>(size));
            query.insert(query.end(), host.begin() + start, host.begin() + end);
            ++labels;
        }
        start = end + 1;
    }
    query.push_back(0);
    query.insert(query.end(), {0, 1, 0, 1});  // type A, class IN
    if (labels == 0 || query.size() > kDnsQueryCapacity) {
        query.clear();
        return false;
    }
    return true;
}

DnsReplyStatus ParseDnsReply(std::span<const uint8_t> reply, uint16_t id, DnsAnswer& answer) {
    answer = DnsAnswer{};
    if (reply.size() < kHeaderSize || ReadU16(reply, 0) != id ||
        (ReadU16(reply, 2) & 0xFB7F) != 0x8100 || ReadU16(reply, 6) == 0) {
        return DnsReplyStatus::Unrelated;
    }
    const uint16_t questions = ReadU16(reply, 4);
    const uint16_t answers = ReadU16(reply, 6);
    size_t offset = kHeaderSize;
    for (uint16_t i = 0; i < questions; ++i) {
        if (!ReadName(reply, offset) || offset + 4 > reply.size()) {
            return DnsReplyStatus::Malformed;
        }
        offset += 4;  // type, class
    }
    DnsAnswer found;
    for (uint16_t i = 0; i < answers; ++i) {
        if (!ReadName(reply, offset) || offset + 10 > reply.size()) {
            return DnsReplyStatus::Malformed;
        }
        const uint16_t type = ReadU16(reply, offset);
        const size_t dataLength = ReadU16(reply, offset + 8);
        const size_t data = offset + 10;
        if (data + dataLength > reply.size()) {
            return DnsReplyStatus::Malformed;
        }
        if (type == kTypeA) {
            if (dataLength != 4) {
                return DnsReplyStatus::Malformed;
            }
            found.addresses.push_back(FormatAddress(reply.data() + data));
        } else if (type == kTypeCname) {
            // The alias must lie within the record's data; its pointers may go anywhere
            // earlier in the message.
            size_t nameEnd = data;
            std::optional<std::string> alias = ReadName(reply.first(data + dataLength), nameEnd);
            if (!alias) {
                return DnsReplyStatus::Malformed;
            }
            found.aliases.push_back(std::move(*alias));
        }
        offset = data + dataLength;
    }
    answer = std::move(found);
    return DnsReplyStatus::Accepted;
}
