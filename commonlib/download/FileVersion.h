// FileVersion: which version of the file a download is made of, so that it is never made of
// two. The first answer's validator (its strong ETag, else its Last-Modified) is the version,
// kept in the meta file and asked for with every ranged request (If-Range). An answer of
// another version starts the download afresh with that version, unless the run has left that
// version before (the source is behind the others: it is dropped); a change once too often in
// one run ends the download. It also keeps why the data file cannot be resumed: the download's
// sole source ignored ranges and streamed the file whole.
//
// A plain value; one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"

class FileVersion {
public:
    // Changes of version one run starts afresh for; the next one ends the download.
    static constexpr size_t kMaxFreshStarts = 2;

    enum class Answer {
        kFirst,    // the first version known: the download is of it from now on
        kSame,     // the version downloading, or an answer whose version cannot be told
        kBehind,   // a version this run has left: the source serves an old one
        kChanged,  // another version: the download starts afresh with it (Adopt), unless it
                   // changed too often (ChangedTooOften)
    };

    // An answer's validator: its strong ETag, else its Last-Modified, else empty. A weak ETag
    // says the content is equivalent, not byte for byte the same: no use for ranges.
    static std::u16string ValidatorOf(const ProtoValue& headers);
    // Whether text may go back to a server as a validator (If-Range): visible ASCII only.
    static bool IsValidatorText(const std::u16string& text);

    // A new run: no version known, none left, nothing said about ranges.
    void Reset();
    // The version a resumed state saved; one that cannot be sent back is not kept (a state of
    // a version that kept none: the first answer gives one).
    void Resume(const std::u16string& validator);
    // What an answer of validator is to the download; the first version known is taken.
    Answer Judge(const std::u16string& validator);
    // After kChanged: the version had changed kMaxFreshStarts times before in this run.
    bool ChangedTooOften() const { return m_left.size() > kMaxFreshStarts; }
    // The download starts afresh with validator: ranges may work again.
    void Adopt(const std::u16string& validator);
    // The sole source ignored ranges, for reason; false when that was noted already.
    bool NoteNoRanges(const std::u16string& reason);

    // Empty while none is known.
    const std::u16string& validator() const { return m_validator; }
    // Empty while ranges are not known to fail.
    const std::u16string& noRangesReason() const { return m_noRangesReason; }

private:
    std::u16string m_validator;
    std::u16string m_noRangesReason;
    // The versions this run started afresh from, one per fresh start.
    std::vector<std::u16string> m_left;
};
