// The validators a served file carries: a strong entity tag of its bytes and a modification
// date that moves whenever the file is replaced. A client resuming a download sends one of
// them back in If-Range ("the rest, if it is still the same file") and gets the whole new
// file when it is not.
#pragma once

#include <cstdint>
#include <string>

struct FileValidators {
    std::string etag;          // "\"<16 hex digits>\"", W/ in front when weak; empty: not sent
    std::string lastModified;  // an IMF-fixdate; empty: not sent
};

// The first 16 lower-case hex digits of content's SHA-1, quoted: a tag that changes with the
// bytes, whatever their length.
std::string StrongEtagOf(const std::string& content);

// The IMF-fixdate of a time in seconds since the epoch: "Tue, 15 Dec 2026 10:00:05 GMT".
// Names in English whatever the process's locale.
std::string HttpDate(int64_t secondsSinceEpoch);

// Whether a ranged request with "If-Range: value" still gets its range from an answer carrying
// these validators: the value must equal the strong tag or the date exactly. A weak tag never
// matches (a range must come from the very same bytes), nor does anything when none is sent.
bool IfRangeHolds(const std::string& value, const FileValidators& sent);

// The header lines of the validators that are sent.
std::string ValidatorHeaders(const FileValidators& sent);
