// libFuzzer target: JSON text to ProtoValue and back, with the binary encoding of
// the converted tree as a cross-check. JSON text is outside input (statistics
// text, API replies). After one normalising round trip the conversions must be stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool HasEmptyContainer(const ProtoValue& value) {
    for (auto it = value.begin(); it != value.end(); ++it) {
        const ProtoValue& v = it.value();
        if (v.type() == ProtoValue::ArrayType || v.type() == ProtoValue::ObjectType) {
            if (v.size() == 0 || HasEmptyContainer(v)) {
                return true;
            }
        }
    }
    return false;
}

// The binary decoder ends a member key at its first zero unit, so such keys do
// not survive the encoding unchanged.
bool HasKeyWithZeroUnit(const ProtoValue& value) {
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (value.type() == ProtoValue::ObjectType &&
            it.key().find(u'\0') != std::u16string::npos) {
            return true;
        }
        if (it.value().size() > 0 && HasKeyWithZeroUnit(it.value())) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text =
        Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    ProtoValue first;
    if (!JsonTextToProtoValue(text, first)) {
        Check(first.isNull());
        return 0;
    }
    // JSON never yields an empty container: it becomes null.
    Check(!HasEmptyContainer(first));
    if (first.type() == ProtoValue::ArrayType || first.type() == ProtoValue::ObjectType) {
        Check(first.size() > 0);
    }

    std::u16string written;
    Check(ProtoValueToJsonText(first, written));
    ProtoValue second;
    Check(JsonTextToProtoValue(written, second));
    std::u16string writtenAgain;
    Check(ProtoValueToJsonText(second, writtenAgain));
    ProtoValue third;
    Check(JsonTextToProtoValue(writtenAgain, third));
    Check(third == second);
    Check(writtenAgain == written || second != first);

    // The binary encoding of a JSON tree reads back equal (or is refused when too deep).
    std::string encoded;
    if (EncodeProtoValue(first, encoded)) {
        ProtoValue decoded;
        Check(DecodeProtoValue(encoded, decoded));
        if (!HasKeyWithZeroUnit(first)) {
            Check(decoded == first);
        } else {
            std::string reencoded;
            Check(EncodeProtoValue(decoded, reencoded));
            ProtoValue again;
            Check(DecodeProtoValue(reencoded, again) && again == decoded);
        }
    }
    return 0;
}
