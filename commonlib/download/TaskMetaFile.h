// CTaskMetaFile: the resume state of one download, a single ProtoValue in the binary encoding
// stored next to the data file ("<target>.nvdt.nvmt"). Besides the spec's members it may hold
// "fv", the file's version (the first answer's strong ETag, else its Last-Modified), and "nr"
// with "nrw" when the sole source ignored ranges (the next run starts from byte 0, and why);
// a meta file without them, as older versions wrote, loads as before. A save writes "<meta>.mbk"
// and renames it over the meta file, so a killed process leaves the old state or the new one, never
// half of one. Main thread only; the file is open only inside LoadFile and Save.
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/download/RangeList.h"

// An integer member of a loaded value, 0 when missing or of another type: a meta file is
// outside input and must never make the reader throw.
inline int64_t MetaInteger(const ProtoValue& value) {
    return value.type() == ProtoValue::IntegerType ? value.integer() : 0;
}
// A string member of a loaded value, empty when missing or of another type.
inline std::u16string MetaString(const ProtoValue& value) {
    return value.type() == ProtoValue::StringType ? value.string() : std::u16string();
}

// Whether a loaded meta value describes the download of size bytes with hash (a value of
// another size or hash describes another file under the same name: its gaps would leave that
// file's bytes in ours), and its gap list when it does: the saved ranges, without any byte
// outside the file (those cannot be fetched and would keep it from completing).
bool AcceptResumeState(const ProtoValue& value, int64_t size, const std::u16string& hash,
                       RangeList& gaps);

class CTaskMetaFile {
public:
    // Reads and decodes the file into value. False (logged) when it is missing, empty,
    // unreadable or not exactly one encoded value; value is then unchanged.
    bool LoadFile(std::u16string_view path);
    // Encodes value into path + ".mbk" and moves that onto path. False when value has no
    // members, or the temporary file cannot be written or moved (the old state then stays).
    [[nodiscard]] bool Save();
    // "fs" minus the bytes of "gl" below it: what the last saved state holds.
    int64_t CompletedFromValue() const;

    ProtoValue& value() { return m_value; }
    const std::u16string& path() const { return m_path; }
    void SetPath(std::u16string_view path) { m_path = path; }
    int32_t errorCode() const { return m_errorCode; }
    int32_t errorKind() const { return m_errorKind; }

private:
    ProtoValue m_value;
    int32_t m_errorCode = 0;
    int32_t m_errorKind = 0;
    std::u16string m_path;
};
