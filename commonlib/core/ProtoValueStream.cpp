/*
 * Writes a ProtoValue tree as bytes and reads it back: one tag byte, then a payload that depends
 * on the tag. Integers, lengths and counts are varints, reals are eight little-endian bytes, and
 * strings and keys are a byte length followed by UTF-16LE units. Containers are a count and then
 * their elements, for which ReadValueAt and WriteValueAt call themselves one depth further. The
 * two must change together, since one reads what the other writes. An array holding just 300
 * becomes 05 01 01 AC 02.
 */
#include "commonlib/core/ProtoValueStream.h"

#include <cstring>
#include <limits>

#include "commonlib/logger/Log.h"

namespace {

// 64 bits in groups of seven need ten bytes, since nine hold only 63.
constexpr int kMaxVarintBytes = 10;

// Goes from the last byte to the first, so p[0] ends up lowest on a host of either byte order: 01
// 02 and six zeros give 513.
uint64_t LoadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

void StoreLe64(uint64_t v, uint8_t* p) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// length / 2 UTF-16LE units; an odd last byte is ignored.
std::u16string LoadUtf16Le(const uint8_t* p, uint64_t byteLength) {
    std::u16string text(static_cast<size_t>(byteLength / 2), u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
    return text;
}

}  // namespace

// ---- IProtoValueStream --------------------------------------------------------------------

int32_t IProtoValueStream::ReadVarint(uint64_t& value) {
    // Each byte brings seven bits, lowest group first, and its top bit says that another follows.
    // AC 02 gives 0x2C plus 2 << 7, which is 300, and the result is 2, the bytes used. value is
    // set only on success.
    uint64_t result = 0;
    for (int i = 0; i < kMaxVarintBytes; ++i) {
        uint8_t byte = 0;
        const int32_t got = Read(&byte, 1);
        if (got != 1) {
            // Nothing left before the first byte is the end; later it is a cut varint.
            return (got == 0 && i == 0) ? 0 : -1;
        }
        result |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            value = result;
            return i + 1;
        }
    }
    return -1;
}

// A length beyond the rest of the data fails here, before memory is set aside for it. Running out
// of data fails as well, because a value has already begun.
bool IProtoValueStream::ReadLength(uint64_t& length) {
    return ReadVarint(length) > 0 && length <= Remaining();
}

int64_t IProtoValueStream::ReadValue(ProtoValue& target) {
    // Decoded apart, so target keeps its old value when the data is malformed or at its end.
    ProtoValue decoded;
    const int64_t consumed = ReadValueAt(decoded, 0);
    if (consumed > 0) {
        target = std::move(decoded);
    }
    return consumed;
}

// target must come in null: for a container, the first append or key access turns it into an array
// or object. A result of 0 means there was no tag byte; nested calls treat that as an error, since
// the count promised another value.
int64_t IProtoValueStream::ReadValueAt(ProtoValue& target, int32_t depth) {
    const uint32_t start = GetPosition();
    uint8_t tag = 0;
    const int32_t got = Read(&tag, 1);
    if (got != 1) {
        return got;
    }
    switch (tag) {
        case ProtoValue::NullType:
            target.clear();
            break;
        case ProtoValue::IntegerType: {
            uint64_t bits = 0;
            if (ReadVarint(bits) <= 0) {
                return -1;
            }
            target = ProtoValue(static_cast<int64_t>(bits));
            break;
        }
        case ProtoValue::RealType: {
            const uint8_t* p = Take(8);
            if (!p) {
                return -1;
            }
            const uint64_t bits = LoadLe64(p);
            double real = 0;
            // The bits are moved unchanged, so -0.0 and the bit pattern of a NaN are kept.
            std::memcpy(&real, &bits, sizeof real);
            target = ProtoValue(real);
            break;
        }
        case ProtoValue::BytesType: {
            uint64_t length = 0;
            if (!ReadLength(length)) {
                return -1;
            }
            const uint8_t* p = Take(static_cast<uint32_t>(length));
            if (!p) {
                return -1;
            }
            target = ProtoValue(p, static_cast<size_t>(length));
            break;
        }
        case ProtoValue::StringType: {
            uint64_t length = 0;
            if (!ReadLength(length)) {
                return -1;
            }
            const uint8_t* p = Take(static_cast<uint32_t>(length));
            if (!p) {
                return -1;
            }
            target = ProtoValue(LoadUtf16Le(p, length));
            break;
        }
        case ProtoValue::ArrayType:
        case ProtoValue::ObjectType: {
            // Bounds the recursion on nested input. Depth starts at 0, so kProtoValueMaxDepth
            // containers may be nested, and scalars in the innermost still decode. The writer
            // applies the same limit.
            if (depth >= kProtoValueMaxDepth) {
                LOG(LOG_WARN, u"ProtoValue decode: containers nested deeper than %d at offset %u",
                    kProtoValueMaxDepth, start);
                return -1;
            }
            uint64_t count = 0;
            if (ReadVarint(count) <= 0) {
                return -1;
            }
            // Every element takes at least its tag byte, every member a key length and a tag.
            const uint64_t minimum = tag == ProtoValue::ArrayType ? 1 : 2;
            // With 10 bytes left, an array may claim 10 elements and an object 5 members. Dividing
            // avoids the overflow that count * minimum could have for a huge count.
            if (count > Remaining() / minimum) {
                return -1;
            }
            for (uint64_t i = 0; i < count; ++i) {
                if (tag == ProtoValue::ArrayType) {
                    ProtoValue element;
                    if (ReadValueAt(element, depth + 1) <= 0) {
                        return -1;
                    }
                    target.append(std::move(element));
                } else {
                    uint64_t keyLength = 0;
                    if (!ReadLength(keyLength)) {
                        return -1;
                    }
                    const uint8_t* p = Take(static_cast<uint32_t>(keyLength));
                    if (!p) {
                        return -1;
                    }
                    std::u16string key = LoadUtf16Le(p, keyLength);
                    // The key ends at its first zero unit.
                    const size_t zero = key.find(u'\0');
                    if (zero != std::u16string::npos) {
                        key.resize(zero);
                    }
                    ProtoValue member;
                    if (ReadValueAt(member, depth + 1) <= 0) {
                        return -1;
                    }
                    // A repeated key keeps the last value.
                    target[key] = std::move(member);
                }
            }
            break;
        }
        default:
            return -1;
    }
    // Covers the tag and all nested values. The cast makes the subtraction run in 64 bits.
    return static_cast<int64_t>(GetPosition()) - start;
}

// ---- OProtoValueStream --------------------------------------------------------------------

int32_t OProtoValueStream::WriteVarint(uint64_t value) {
    uint8_t scratch[kMaxVarintBytes];
    int32_t n = 0;
    // Runs at least once, so 0 takes one byte. 300 gives 0x2C with the top bit set, which is AC,
    // and then 02. Negative integers arrive as large unsigned values and take all ten bytes.
    do {
        uint8_t byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        scratch[n++] = byte;
    } while (value != 0 && n < kMaxVarintBytes);
    return Write(scratch, n) == n ? n : -1;
}

int64_t OProtoValueStream::WriteValue(const ProtoValue& value) {
    return WriteValueAt(value, 0);
}

int64_t OProtoValueStream::WriteWide(const std::u16string& text) {
    // The prefix counts bytes, two per unit, as LoadUtf16Le expects. It is capped at the int32_t
    // range, the type in which lengths are passed to Write.
    const uint64_t byteLength = static_cast<uint64_t>(text.size()) * 2;
    if (byteLength > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return -1;
    }
    const int32_t head = WriteVarint(byteLength);
    if (head < 0) {
        return -1;
    }
    // In chunks, so a long text needs no second copy of its own size.
    uint8_t chunk[4096];
    size_t done = 0;
    while (done < text.size()) {
        size_t n = 0;
        // A chunk holds 2048 units, so a text of 5000 goes out as 2048, 2048 and 904. The low byte
        // comes first whatever the host's order.
        for (; n < sizeof chunk / 2 && done + n < text.size(); ++n) {
            const char16_t unit = text[done + n];
            chunk[2 * n] = static_cast<uint8_t>(unit & 0xFF);
            chunk[2 * n + 1] = static_cast<uint8_t>(unit >> 8);
        }
        if (Write(chunk, static_cast<int32_t>(2 * n)) != static_cast<int32_t>(2 * n)) {
            return -1;
        }
        done += n;
    }
    return head + static_cast<int64_t>(byteLength);
}

// Returns the bytes written for the value and everything below it. A failure does not take back
// what was already written, so the caller must discard the output, as EncodeProtoValue does.
int64_t OProtoValueStream::WriteValueAt(const ProtoValue& value, int32_t depth) {
    const uint8_t tag = value.type();
    if (tag > ProtoValue::ObjectType) {
        return -1;
    }
    if (Write(&tag, 1) != 1) {
        return -1;
    }
    int64_t total = 1;
    switch (tag) {
        case ProtoValue::NullType:
            break;
        case ProtoValue::IntegerType: {
            const int32_t n = WriteVarint(static_cast<uint64_t>(value.integer()));
            if (n < 0) {
                return -1;
            }
            total += n;
            break;
        }
        case ProtoValue::RealType: {
            uint64_t bits = 0;
            const double real = value.real();
            std::memcpy(&bits, &real, sizeof bits);
            uint8_t le[8];
            StoreLe64(bits, le);
            if (Write(le, 8) != 8) {
                return -1;
            }
            total += 8;
            break;
        }
        case ProtoValue::BytesType: {
            const ProtoBytes& bytes = value.bytes();
            if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                return -1;
            }
            const int32_t head = WriteVarint(bytes.size());
            const int32_t length = static_cast<int32_t>(bytes.size());
            if (head < 0 || Write(bytes.data(), length) != length) {
                return -1;
            }
            total += head + length;
            break;
        }
        case ProtoValue::StringType: {
            const int64_t n = WriteWide(value.string());
            if (n < 0) {
                return -1;
            }
            total += n;
            break;
        }
        case ProtoValue::ArrayType:
        case ProtoValue::ObjectType: {
            if (depth >= kProtoValueMaxDepth) {
                LOG(LOG_WARN, u"ProtoValue encode: containers nested deeper than %d",
                    kProtoValueMaxDepth);
                return -1;
            }
            const int32_t head = WriteVarint(value.size());
            if (head < 0) {
                return -1;
            }
            total += head;
            if (const ProtoArray* elements = value.array()) {
                for (const ProtoValue& element : *elements) {
                    const int64_t n = WriteValueAt(element, depth + 1);
                    if (n < 0) {
                        return -1;
                    }
                    total += n;
                }
            } else {
                // std::map yields members in key order, so equal trees give the same bytes.
                for (const auto& [key, member] : *value.object()) {
                    const int64_t k = WriteWide(key);
                    // After a failed key the member is not written, and the one check of n covers
                    // both.
                    const int64_t n = k < 0 ? -1 : WriteValueAt(member, depth + 1);
                    if (n < 0) {
                        return -1;
                    }
                    total += k + n;
                }
            }
            break;
        }
    }
    return total;
}
