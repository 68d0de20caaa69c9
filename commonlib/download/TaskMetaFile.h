// CTaskMetaFile: the resume state of one download, a single ProtoValue in the binary encoding
// stored next to the data file ("<target>.nvdt.nvmt"). Besides the spec's members it may hold
// "fv", the file's version (the first answer's strong ETag, else its Last-Modified), "nr"
// with "nrw" when the sole source ignored ranges (the next run starts from byte 0, and why),
// and "ck", a checksum of all the other members (below); a meta file without them, as older
// versions wrote, loads as before.
//
// The checksum: the first 8 bytes of the SHA-256 of the encoding of the value without "ck",
// as one big-endian integer. It is taken over the value as it decodes again (an empty array
// decodes as null), so it checks what the file means, and a value whose "ck" does not hold
// (a flipped bit, a torn or mixed write) is damaged: the file is lost, never believed.
//
// A save writes "<meta>.mbk", flushes it to the disk and renames it over the meta file, so a
// killed process or a lost power leaves the old state or the new one, never half of one; a
// save that fails leaves no ".mbk" behind. The meta file never claims bytes the data file may
// not hold on the disk: whoever saves flushes the data file first (CResumeStateWriter).
//
// Threads: an object is used by one thread at a time; WriteMetaFile may run on any thread.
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

// Everything a meta file holds: what a download needs to go on where an earlier run stopped.
struct ResumeState {
    int64_t dataTime = 0;  // "ft": the data file's last write when saved (logged, not compared)
    int64_t size = 0;      // "fs"
    std::u16string hash;   // "fh"
    int64_t p2pBytes = 0;  // "ps"
    int64_t costTime = 0;  // "ct": milliseconds the download ran in earlier runs
    bool isCdn = false;    // "is_cdn": the fallback CDN source was brought in
    // "fv": the file's version; empty: none known (not saved then).
    std::u16string validator;
    // "nr" and "nrw": the sole source ignored ranges, so the data file cannot be resumed, and
    // why in words.
    bool noRanges = false;
    std::u16string noRangesReason;
    // "log": the task log's saved part (CDownloadTaskLog).
    ProtoValue log;
    // "gl": the bytes still missing, as saved.
    RangeList gaps;
};

// The meta value that stores state.
ProtoValue EncodeResumeState(const ResumeState& state);
// The state a loaded meta value holds. A meta file is outside input: a member that is missing
// or of another type reads as 0, empty or no ranges, and nothing ever throws.
ResumeState DecodeResumeState(const ProtoValue& value);
// Whether state describes the download of size bytes with hash (a state of another size or
// hash describes another file under the same name: its gaps would leave that file's bytes in
// ours), and when it does, its gaps without any byte outside the file (those cannot be fetched
// and would keep it from completing).
bool AcceptResumeState(ResumeState& state, int64_t size, const std::u16string& hash);

// How a meta file read went.
enum class MetaLoad {
    kLoaded,   // decoded, and its checksum holds (or it has none: an older version saved it)
    kMissing,  // there is no meta file
    kDamaged,  // there, but unreadable, empty, not exactly one encoded value or failing its
               // checksum: the state it held is lost
};

// Why a meta file write failed: the step and the system error code.
struct MetaWriteFailure {
    const char16_t* step = u"";
    uint32_t error = 0;
};

// Replaces the file at path with bytes: path + ".mbk" is written, flushed to the disk and
// renamed over path. On failure the ".mbk" is gone and the file at path is as it was.
[[nodiscard]] bool WriteMetaFile(const std::u16string& path, const std::string& bytes,
                                 MetaWriteFailure& failure);

class CTaskMetaFile {
public:
    // Reads and decodes the file into value; value is unchanged unless kLoaded. kDamaged is
    // logged, with damage() saying why in words.
    MetaLoad LoadFile(std::u16string_view path);
    // The bytes a save stores for value: its encoding with the checksum "ck" set. Empty when
    // value has no members.
    std::string Seal() const;
    // Seal, then WriteMetaFile onto path. False when value has no members or the write failed
    // (errorKind 1 and errorCode then say why; the old state stays).
    [[nodiscard]] bool Save();
    // "fs" minus the bytes of "gl" below it: what the last saved state holds complete.
    int64_t CompletedFromValue() const;

    ProtoValue& value() { return m_value; }
    const std::u16string& path() const { return m_path; }
    void SetPath(std::u16string_view path) { m_path = path; }
    int32_t errorCode() const { return m_errorCode; }
    int32_t errorKind() const { return m_errorKind; }
    // Why the last LoadFile found the file damaged.
    const std::u16string& damage() const { return m_damage; }

private:
    MetaLoad Damaged(std::u16string why);

    ProtoValue m_value;
    int32_t m_errorCode = 0;
    int32_t m_errorKind = 0;
    std::u16string m_path;
    std::u16string m_damage;
};
