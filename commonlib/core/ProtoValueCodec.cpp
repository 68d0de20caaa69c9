/*
 * Turns a ProtoValue tree into one byte string and back, using a temporary stream for each call.
 */
#include "commonlib/core/ProtoValueCodec.h"

#include <limits>

#include "commonlib/core/ProtoValueStream.h"

bool EncodeProtoValue(const ProtoValue& value, std::string& bytes) {
    OProtoValueStream stream;
    const int64_t written = stream.WriteValue(value);
    bytes = written > 0 ? stream.ToString() : std::string();
    stream.Close();
    return written > 0;
}

bool DecodeProtoValue(const void* data, size_t size, ProtoValue& value) {
    // The stream takes a 32-bit size, so a larger buffer is refused before the cast could cut it.
    if (size > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    IProtoValueStream stream(data, static_cast<uint32_t>(size), false);
    ProtoValue decoded;
    const int64_t consumed = stream.ReadValue(decoded);
    stream.Close();
    // The data must be exactly one value: trailing bytes mean it is not what was saved.
    if (consumed <= 0 || static_cast<uint64_t>(consumed) != size) {
        return false;
    }
    // Swapped in last, so value keeps its old contents on each false return.
    value.swap(decoded);
    return true;
}

bool DecodeProtoValue(const std::string& bytes, ProtoValue& value) {
    return DecodeProtoValue(bytes.data(), bytes.size(), value);
}
