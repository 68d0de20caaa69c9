// The binary encoding of a ProtoValue tree, the content format of the download
// task meta files: a tag byte (the value tag) and a payload; numbers little-endian,
// lengths and counts as base-128 varints (Protocol Buffers), wide text as UTF-16LE.
//
// Decoding reads outside input (a meta file can be truncated, corrupted or hostile): it never
// reads past its data, refuses a length or count that the remaining bytes cannot hold before
// allocating anything, and fails on nesting deeper than kMaxDepth containers.
#pragma once

#include <cstdint>

#include "commonlib/core/BufferStream.h"
#include "commonlib/core/ProtoValue.h"

// Containers nested deeper than this are refused by the decoder and the encoder alike, so
// whatever is written reads back. Meta files nest three levels deep.
constexpr int32_t kProtoValueMaxDepth = 128;

class IProtoValueStream : public IBufferStream {
public:
    using IBufferStream::IBufferStream;

    // Bytes consumed (1 to 10) with the value; 0 when no byte is left; -1 when more than
    // 10 bytes would be needed or the data ends before the last byte.
    int32_t ReadVarint(uint64_t& value);
    // Bytes consumed for one value; 0 when the stream is at its end before the tag; -1 on a
    // malformed, truncated or too deeply nested encoding. The target should be null; it is
    // replaced only on success (an empty container reads back as null).
    int64_t ReadValue(ProtoValue& target);

private:
    int64_t ReadValueAt(ProtoValue& target, int32_t depth);
    // A varint length of at most the remaining bytes; false otherwise.
    bool ReadLength(uint64_t& length);
};

class OProtoValueStream : public OBufferStream {
public:
    // Bytes written (1 to 10) or -1.
    int32_t WriteVarint(uint64_t value);
    // Total bytes written; -1 for a tag outside 0 to 6, nesting deeper than
    // kProtoValueMaxDepth or a failed write.
    int64_t WriteValue(const ProtoValue& value);

private:
    int64_t WriteValueAt(const ProtoValue& value, int32_t depth);
    int64_t WriteWide(const std::u16string& text);
};
