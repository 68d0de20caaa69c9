// Convenience functions over the binary encoding; the download meta files are stored and
// loaded with these two.
#pragma once

#include <string>

#include "commonlib/core/ProtoValue.h"

// Encodes value into bytes (replacing them); true when at least one byte was written.
bool EncodeProtoValue(const ProtoValue& value, std::string& bytes);
// Decodes bytes, read in place without a copy, that must hold exactly one value: false for
// a malformed value and for bytes left after it. value is replaced only on success.
bool DecodeProtoValue(const std::string& bytes, ProtoValue& value);
bool DecodeProtoValue(const void* data, size_t size, ProtoValue& value);
