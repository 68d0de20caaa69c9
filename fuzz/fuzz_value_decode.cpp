// libFuzzer target: the binary ProtoValue decoding (resume meta files are
// outside input). Checks that decoding never crashes or reads past its data, and that a
// decoded tree re-encodes to bytes that decode to the same tree, canonically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/core/ProtoValueStream.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Walks the tree through the public accessors (iteration, get, copies).
size_t Walk(const ProtoValue& value, int depth) {
    size_t visited = 1;
    Check(depth <= kProtoValueMaxDepth + 1);
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (value.type() == ProtoValue::ObjectType) {
            Check(value.has(it.key()));
            Check(&value.get(it.key()) == &it.value());
        }
        if (it.value().type() == ProtoValue::ArrayType ||
            it.value().type() == ProtoValue::ObjectType) {
            // A decoded tree has no empty containers.
            Check(it.value().size() > 0);
            visited += Walk(it.value(), depth + 1);
        }
    }
    return visited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sequential values from one stream, as a reader of several records would.
    {
        IProtoValueStream stream(data, static_cast<uint32_t>(size), false);
        for (int i = 0; i < 8; ++i) {
            ProtoValue value;
            const uint32_t before = stream.GetPosition();
            const int64_t n = stream.ReadValue(value);
            if (n <= 0) {
                Check(n == 0 || n == -1);
                Check(n != 0 || before == size);
                Check(n != -1 || value.isNull());  // target unchanged on failure
                break;
            }
            Check(stream.GetPosition() == before + n);
            Check(stream.GetPosition() <= size);
        }
        stream.Close();
    }
    // Varints alone.
    {
        IProtoValueStream stream(data, static_cast<uint32_t>(size), true);
        uint64_t v = 0;
        const int32_t n = stream.ReadVarint(v);
        Check(n >= -1 && n <= 10);
        stream.Close();
    }

    ProtoValue value;
    if (!DecodeProtoValue(data, size, value)) {
        return 0;
    }
    Walk(value, 0);
    ProtoValue copy(value);
    Check(copy == value);

    std::string encoded;
    if (value.isNull()) {
        // A null (or an empty container) encodes as the single tag byte 00.
        Check(EncodeProtoValue(value, encoded) && encoded == std::string(1, '\0'));
        return 0;
    }
    Check(EncodeProtoValue(value, encoded));
    ProtoValue again;
    Check(DecodeProtoValue(encoded, again));
    Check(again == value);
    std::string encodedAgain;
    Check(EncodeProtoValue(again, encodedAgain));
    Check(encodedAgain == encoded);
    return 0;
}
